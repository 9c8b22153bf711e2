#include "services/rag_engine/embed.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "lib/http_exchange.h"
#include "lib/json.h"
#include "lib/json_read.h"
#include "lib/utf8.h"
#include "state/store_text.h"

namespace zv::services::rag_engine::embed {

namespace {

constexpr size_t kMaxNesting = 128;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

CURL* new_handle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

std::string url(const Client& c, const char* path) { return "http://127.0.0.1:" + std::to_string(c.port) + path; }

struct Transfer {
  explicit Transfer(const Client* c) : client(c) {}
  const Client* client;
  std::string body;
  bool stopped = false;
  bool discard_body = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->discard_body) return 0;
  t->body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->client->should_stop && t->client->should_stop()) {
    t->stopped = true;
    return 1;
  }
  return 0;
}

void common_options(CURL* c, Transfer& t, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A proxy from the environment must never see loopback traffic.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
}

std::string client_error(CURLcode rc, const char* errbuf) { return errbuf[0] ? errbuf : curl_easy_strerror(rc); }

// The body as text by the charset the answer declares; UTF-8 when none.
std::string decode_body(const std::string& body, const char* content_type) {
  std::string charset;
  if (content_type) {
    std::string ct = content_type;
    std::transform(ct.begin(), ct.end(), ct.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto p = ct.find("charset="); p != std::string::npos) {
      charset = ct.substr(p + 8);
      charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
      if (auto end = charset.find_first_of("; \t"); end != std::string::npos) charset.resize(end);
    }
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "us-ascii") {
    std::string out;
    for (unsigned char b : body) utf8::append(out, b);
    return out;
  }
  return state::store_text::lossy_utf8(body);
}

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// SAX reader of the embed answer: nothing but the vectors is kept.
class EmbedSax {
 public:
  Embeddings out;
  std::string error;

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return number(static_cast<double>(v), Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(static_cast<double>(v), Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return number(v, Json(v)); }
  bool string(std::string& v) { return scalar(Json(v)); }
  bool binary(Json::binary_t&) { return bad("invalid type: binary"); }
  bool start_object(std::size_t) { return open('{'); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open('['); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (stack_.size() == 1 && stack_.back() == Top) {
      if (k == "embeddings") {
        if (seen_) return bad("duplicate field `embeddings`");
        seen_ = true;
        want_ = true;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (error.empty()) {
      std::string what = e.what();
      if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
      error = what;
    }
    return false;
  }
  bool finished() const { return done_; }

 private:
  enum Ctx { Top, List, Vector, Skip };
  std::vector<Ctx> stack_;
  bool seen_ = false;
  bool want_ = false;
  bool done_ = false;

  bool bad(std::string msg) {
    if (error.empty()) error = std::move(msg);
    return false;
  }
  bool number(double d, const Json& shown) {
    if (!stack_.empty() && stack_.back() == Vector) {
      out.back().push_back(static_cast<float>(d));
      return true;
    }
    return scalar(shown);
  }
  bool scalar(const Json& v) {
    if (stack_.empty()) return bad(jsonread::invalid_type(v, "struct EmbedResponse"));
    switch (stack_.back()) {
      case Top:
        if (want_) return bad(jsonread::invalid_type(v, "a sequence"));
        return true;
      case List: return bad(jsonread::invalid_type(v, "a sequence"));
      case Vector: return bad(jsonread::invalid_type(v, "f32"));
      case Skip: return true;
    }
    return true;
  }
  bool open(char kind) {
    if (stack_.size() >= kMaxNesting) return bad("recursion limit exceeded");
    const char* found = kind == '{' ? "invalid type: map, expected " : "invalid type: sequence, expected ";
    if (stack_.empty()) {
      if (kind != '{') return bad(std::string(found) + "struct EmbedResponse");
      stack_.push_back(Top);
      return true;
    }
    switch (stack_.back()) {
      case Top:
        if (want_) {
          want_ = false;
          if (kind != '[') return bad(std::string(found) + "a sequence");
          stack_.push_back(List);
        } else {
          stack_.push_back(Skip);
        }
        return true;
      case List:
        if (kind != '[') return bad(std::string(found) + "a sequence");
        out.emplace_back();
        stack_.push_back(Vector);
        return true;
      case Vector: return bad(std::string(found) + "f32");
      case Skip: stack_.push_back(Skip); return true;
    }
    return true;
  }
  bool close() {
    Ctx c = stack_.back();
    stack_.pop_back();
    if (c == Top) {
      if (!seen_) return bad("missing field `embeddings`");
      done_ = true;
    }
    return true;
  }
};

}  // namespace

std::expected<Embeddings, std::string> read_embed_response(std::string_view body) {
  EmbedSax sax;
  bool ok = Json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || !sax.finished()) return std::unexpected(sax.error.empty() ? "invalid JSON" : sax.error);
  return std::move(sax.out);
}

std::expected<Embeddings, EmbedFailure> embed_batch(const std::string& model, const std::vector<std::string>& texts,
                                                    const Client& client) {
  using K = EmbedFailure::Kind;
  if (texts.empty()) return Embeddings{};
  std::unique_ptr<CURL, CurlFree> curl(new_handle());
  if (!curl) return std::unexpected(EmbedFailure{K::Unreachable, "failed to create the HTTP client"});
  Json req = Json::object();
  req["input"] = texts;
  req["model"] = model;
  std::string body = dump_compact(req);
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_slist_append(headers.get(), "Expect:");

  Transfer t(&client);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  std::string target = url(client, "/api/embed");
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  common_options(c, t, errbuf);
  CURLcode rc = curl_easy_perform(c);
  if (t.stopped) return std::unexpected(EmbedFailure{K::Aborted, "embedding request aborted"});
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    if (status == 0) return std::unexpected(EmbedFailure{K::Unreachable, client_error(rc, errbuf)});
    // The head arrived but the body broke off.
    if (status >= 200 && status <= 299) return std::unexpected(EmbedFailure{K::Failed, client_error(rc, errbuf)});
    t.body.clear();
  }
  if (status == 404) return std::unexpected(EmbedFailure{K::ModelNotPulled, model});
  if (status < 200 || status > 299) {
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    std::string text = decode_body(t.body, ct);
    std::string lower = lower_ascii(text);
    if (lower.find("not found") != std::string::npos || lower.find("pull") != std::string::npos)
      return std::unexpected(EmbedFailure{K::ModelNotPulled, model});
    return std::unexpected(EmbedFailure{K::Failed, "ollama embed status " + http::status_text(status) + ": " + text});
  }
  auto parsed = read_embed_response(t.body);
  if (!parsed) return std::unexpected(EmbedFailure{K::Failed, parsed.error()});
  if (parsed->size() != texts.size()) {
    return std::unexpected(EmbedFailure{K::Failed, "ollama returned " + std::to_string(parsed->size()) +
                                                       " embeddings for " + std::to_string(texts.size()) +
                                                       " inputs"});
  }
  return std::move(*parsed);
}

std::expected<void, PreflightFailure> ollama_health_preflight(const Client& client) {
  std::unique_ptr<CURL, CurlFree> curl(new_handle());
  if (!curl) {
    return std::unexpected(
        PreflightFailure{PreflightFailure::Kind::ClientInit, "http client init failed: failed to create the HTTP client"});
  }
  Transfer t(&client);
  t.discard_body = true;  // any answer will do; its body is not read
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  std::string target = url(client, "/api/tags");
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kPreflightTimeoutMs);
  common_options(c, t, errbuf);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0) return {};
  (void)rc;
  return std::unexpected(PreflightFailure{PreflightFailure::Kind::Unreachable, client_error(rc, errbuf)});
}

}  // namespace zv::services::rag_engine::embed
