/*
 * Answers WebKit's requests for the page's resources. Registration binds one callback to each
 * scheme and hands both the shell's state as a bare pointer, so the state must outlive the
 * requests. Each callback turns a request into bytes, then finishes it exactly once, through
 * finish_with_bytes or finish_not_found.
 */
#include <libsoup/soup.h>

#include <optional>
#include <utility>

#include "base/fs_util.h"
#include "shell/asset_protocol.h"
#include "shell/shell_state.h"

// The two schemes the page loads from: the app's own files, embedded in the
// executable, and the read-only files of the asset scope.

namespace zv::shell {

namespace {

// Takes over `e`: WebKit only borrows the error, so it is freed here and callers pass a fresh one.
void finish_not_found(WebKitURISchemeRequest* req, GError* e) {
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

// Answers 200 with `bytes` as `mime`, "nosniff" and the extra headers, in the
// order given.
void finish_with_bytes(WebKitURISchemeRequest* req, std::string bytes, const char* mime,
                       const std::vector<std::pair<const char*, std::string>>& headers_before,
                       const std::vector<std::pair<const char*, std::string>>& headers_after) {
  // The string moves to the heap so that the GBytes can point into it without a copy; the free
  // function deletes it when the last reference to the bytes goes.
  auto* owned = new std::string(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers_before) soup_message_headers_append(headers, name, value.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : headers_after) soup_message_headers_append(headers, name, value.c_str());
  // The response takes ownership of the headers, so they are not freed below.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // These drop only this function's own references; the response holds the stream and the stream
  // holds the bytes for as long as WebKit still reads them.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// Looks the path up among the embedded assets by exact match. A URI outside the app's origin, an
// unknown path and an asset that yields no bytes all end as not found.
void on_scheme_request(WebKitURISchemeRequest* req, gpointer ud) {
  auto* st = static_cast<Builder::State*>(ud);
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = nullptr;
  if (is_app_uri(uri)) {
    for (const auto& a : st->context_.assets) {
      if (path == a.path) asset = &a;
    }
  }
  std::optional<std::string> bytes;
  // Takes the bytes from decoded_assets_ when the state has it, else decompresses the asset during
  // the request.
  if (asset) bytes = st->decoded_assets_ ? st->decoded_assets_->take(*asset) : decompress(*asset);
  // Bytes are set only when an asset was found, so `asset` is not null past this check.
  if (!bytes) {
    return finish_not_found(req, g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str()));
  }
  std::vector<std::pair<const char*, std::string>> before;
  const std::string& csp = st->context_.config.csp;
  if (!csp.empty()) before.emplace_back("Content-Security-Policy", csp);
  finish_with_bytes(req, std::move(*bytes), asset->mime, before, {{"Content-Type", asset->mime}});
}

// Files of the asset scope, read-only; anything else is simply not found.
void on_asset_request(WebKitURISchemeRequest* req, gpointer ud) {
  auto* st = static_cast<Builder::State*>(ud);
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  auto file = resolve_asset_uri(uri, st->asset_dirs_);
  // The file is read only when the URI resolved to one, so `*file` below is valid once `bytes` is
  // ok.
  auto bytes = file ? fsx::read_file(*file) : Result<std::string>(fail("outside the asset scope"));
  // An address outside the scope and a file that cannot be read get the same answer, without the
  // path.
  if (!bytes) return finish_not_found(req, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
  const char* mime = asset_mime(*file);
  // Only the app's page may read these files.
  finish_with_bytes(req, std::move(*bytes), mime, {{"Content-Type", mime}},
                    {{"Access-Control-Allow-Origin", std::string(kOrigin)}});
}

}  // namespace

void register_scheme_handlers(WebKitWebContext* wctx, Builder::State& st) {
  // No destroy callback is given, since WebKit does not own the state.
  webkit_web_context_register_uri_scheme(wctx, kScheme, on_scheme_request, &st, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(wctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Without a resource folder or a configured scope the asset scheme is not registered at all.
  if (auto resources = st.resource_dir(); resources && !st.context_.config.asset_scope.empty()) {
    // Filled before the scheme is registered, because on_asset_request resolves every URI against
    // these folders.
    st.asset_dirs_ = asset_scope_dirs(st.context_.config.asset_scope, *resources);
    const std::string asset(kAssetScheme);
    webkit_web_context_register_uri_scheme(wctx, asset.c_str(), on_asset_request, &st, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
    // The app's page has another origin than these files; this lets its cross-origin requests
    // reach the scheme, where the Access-Control-Allow-Origin header then admits that origin.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset.c_str());
  }
}

}  // namespace zv::shell
