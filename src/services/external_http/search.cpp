/*
 * Runs one web search from request to normalized response, with the provider's specifics supplied
 * by an adapter spec. The pipeline finds the profile's key, resolves the origin, builds body and
 * headers, posts, and then decodes, parses and normalizes the answer. The first failing step ends
 * the run with an AdapterError whose kind tells where it stopped: setup gives not_configured,
 * transport network, and an unreadable answer wire_format. The secret is wiped as soon as the
 * headers are built, and the headers right after the exchange.
 */
#include "services/external_http/search.h"

#include <chrono>
#include <vector>

#include "base/ids.h"
#include "base/json_read.h"
#include "base/strict_reader.h"
#include "base/url.h"
#include "base/utf8.h"
#include "services/external_http/json_util.h"
#include "services/external_http/sse.h"
#include "services/provider_hosts/provider_hosts.h"
#include "services/provider_keys/lookup.h"
#include "services/secret_store/blob.h"

namespace zv::services::external_http {

Result<SearchRequest> search_request_from_json(const Json& v) {
  // The request is a record given as an object; an array is no request.
  ZV_TRY(rec, strict::Fields::open_object(v, "ExternalSearchRequest"));
  ZV_TRY(profile, rec.required("profileId", &jsonread::as_string_by<ids::profile_id>));
  ZV_TRY(provider, rec.required("providerId", &jsonread::as_string));
  ZV_TRY(query, rec.required("query", &jsonread::as_string));
  ZV_TRY(turn, rec.optional("turnId", &jsonread::as_string_by<ids::turn_id>));
  return SearchRequest{std::move(profile), std::move(provider), std::move(query), std::move(turn)};
}

// chunks and tokenBudgetUsed are left out when absent, whereas usage is always present and null
// when unknown.
Json SearchAdapterResponse::to_json() const {
  Json j = Json::object();
  j["shape"] = shape;
  j["providerId"] = provider_id;
  j["query"] = query;
  j["results"] = results;
  if (chunks) j["chunks"] = *chunks;
  if (token_budget_used) j["tokenBudgetUsed"] = *token_budget_used;
  j["latencyMs"] = latency_ms;
  j["usage"] = usage ? usage->to_json() : Json(nullptr);
  return j;
}

// Picks the decoding from the charset parameter. A content type of text/html; Charset="ISO-8859-1"
// is lowercased, cut after the 8 characters of charset= and stripped of its quotes, giving
// iso-8859-1. A missing or unlisted charset falls through to lossy UTF-8.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type) {
  std::string charset;
  if (content_type) {
    std::string ct;
    for (char c : *content_type) ct.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (auto p = ct.find("charset="); p != std::string::npos) {
      charset = ct.substr(p + 8);
      if (auto e = charset.find_first_of("; "); e != std::string::npos) charset.resize(e);
      if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') charset = charset.substr(1, charset.size() - 2);
    }
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "windows-1252") {
    std::string out;
    for (char c : bytes) {
      auto u = static_cast<unsigned char>(c);
      if (u < 0x80) {
        out.push_back(c);
      } else {
        // A byte from 0x80 up becomes the two UTF-8 bytes of the code point with the same number:
        // 0xE9 gives C3 A9.
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    return out;
  }
  return utf8::decode_lossy(bytes);
}

// Falls back to the whole URL when no host can be read from it.
std::string source_host(const std::string& url) { return url::host_of(url).value_or(url); }

SearchOutcome run_search_pipeline(const std::filesystem::path& app_data_dir, const SearchRequest& request,
                                  const SearchAdapterSpec& adapter, const SearchOptions& options) {
  const std::string& p = adapter.provider_id;
  auto active = provider_keys::lookup::list_active_keys_for_profile(app_data_dir, request.profile_id);
  if (!active) return std::unexpected(AdapterError::not_configured(p, "list_active_keys failed: " + active.error()));
  // The first matching entry wins when a profile has several active keys for the provider.
  auto ref = std::find_if(active->begin(), active->end(), [&](const auto& r) { return r.provider_id == p; });
  if (ref == active->end()) return std::unexpected(AdapterError::not_configured(p, "no active key for " + p));
  auto key = provider_keys::lookup::get_provider_key(app_data_dir, request.profile_id, p, ref->key_name);
  if (!key) return std::unexpected(AdapterError::not_configured(p, "get_provider_key failed: " + key.error()));
  // Header lines are built from the key, so one with control characters is refused before any
  // request is made.
  if (provider_hosts::key_has_control_characters(*key)) {
    secret_store::blob::wipe(*key);
    return std::unexpected(AdapterError::network(p, std::string(provider_hosts::kKeyControlCharactersMessage)));
  }
  // An origin given in the options takes precedence over the provider host table.
  auto origin = options.origin ? options.origin : provider_hosts::api_origin(p);
  if (!origin) return std::unexpected(AdapterError::not_configured(p, "no API host for " + p));

  std::string body = outgoing_body(adapter.body(request));
  std::vector<std::string> headers = adapter.headers(*key);
  // The headers were built from the key and may hold it, so they need their own wipe once the
  // exchange is over.
  secret_store::blob::wipe(*key);

  auto started = std::chrono::steady_clock::now();
  HttpHead head;
  std::string bytes;
  bool success = false;
  auto outcome = http_post(
      *origin + adapter.path, headers, body, options.limits,
      [&](const HttpHead& h) {
        head = h;
        // Set before body chunks arrive, because the chunk callback uses it to decide how much to
        // keep: a 2xx body is read whole, another stops at 4096 bytes or soon after.
        success = h.status >= 200 && h.status <= 299;
        return true;
      },
      [&](std::string_view chunk) {
        bytes.append(chunk);
        // A failing answer is only needed for its first 500 characters.
        return success || bytes.size() < 4096;
      },
      options.stop, options.before_send);
  // Placed ahead of the returns below, so the headers are wiped on failure as well.
  for (auto& h : headers) secret_store::blob::wipe(h);
  // Stopped before the query went out (the exchange checks right before
  // sending: the error says it never left) or while its answer was on the way.
  if (outcome.stopped) return std::unexpected(AdapterError::stopped(p, outcome.sent));
  if (!outcome.got_head) return std::unexpected(AdapterError::network(p, outcome.error));
  // Tested before the body's own outcome, so a failing status is still mapped by the adapter when
  // its body could not be read; the text is then empty.
  if (!success) {
    auto retry = retry_after_from_header(head.header("retry-after"));
    std::string text = outcome.ok() ? decode_body(bytes, head.header("content-type")) : "";
    return std::unexpected(adapter.map_http_status(static_cast<uint16_t>(head.status), first_chars(text, 500), retry));
  }
  if (!outcome.ok()) return std::unexpected(AdapterError::network(p, "response body read failed: " + outcome.error));
  std::string text = decode_body(bytes, head.header("content-type"));
  // Repeated object keys are refused, except where the adapter lists them as repeatable.
  auto parsed = strict::parse_refusing_repeats(text, adapter.repeatable_keys_in);
  if (!parsed) return std::unexpected(AdapterError::wire_format(p, "response JSON parse failure: " + parsed.error()));
  // Covers the exchange, decoding and parsing, but not key lookup or normalizing, since the
  // adapter needs the figure as input.
  auto elapsed = std::chrono::steady_clock::now() - started;
  uint64_t latency_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  auto normalized = adapter.normalize(*parsed, request, latency_ms, head);
  if (!normalized) return std::unexpected(AdapterError::wire_format(p, "response JSON parse failure: " + normalized.error()));
  return std::move(*normalized);
}

}  // namespace zv::services::external_http
