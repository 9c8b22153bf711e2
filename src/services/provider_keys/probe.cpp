#include "services/provider_keys/probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "services/provider_hosts/provider_hosts.h"
#include "services/secret_store/blob.h"

namespace zv::services::provider_keys::probe {

namespace {

enum class Auth { Bearer, AnthropicKey, BraveToken, TavilyBody };

struct ProbeRequest {
  std::string_view provider_id;
  std::string_view path;
  Auth auth;
};

constexpr std::array<ProbeRequest, 14> kRequests{{
    {"openai", "/v1/models", Auth::Bearer},
    {"claude", "/v1/models", Auth::AnthropicKey},
    {"xai", "/v1/models", Auth::Bearer},
    {"kimi", "/v1/models", Auth::Bearer},
    {"groq", "/openai/v1/models", Auth::Bearer},
    {"deepseek", "/models", Auth::Bearer},
    {"cerebras", "/v1/models", Auth::Bearer},
    {"mistral_ai", "/v1/models", Auth::Bearer},
    {"openrouter", "/api/v1/models", Auth::Bearer},
    {"together_ai", "/v1/models", Auth::Bearer},
    {"nvidia_build", "/v1/models", Auth::Bearer},
    {"google_ai_studio", "/v1beta/openai/models", Auth::Bearer},
    {"brave_search", "/res/v1/web/search?q=ping&count=1", Auth::BraveToken},
    {"tavily_search", "/search", Auth::TavilyBody},
}};

// Only an "xai" 403 body is ever read, and only this much of it.
constexpr std::size_t kBodyCap = 64 * 1024;

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  std::string_view provider_id;
  bool want_body = false;
  bool stopped_on_purpose = false;
  std::string body;
};

long status_of(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// At the end of the final header block the status is known; the body is only
// wanted for an "xai" 403, otherwise the transfer stops there.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    long code = status_of(t->curl);
    if (code >= 200 || code < 100) {
      t->want_body = t->provider_id == "xai" && code == 403;
      if (!t->want_body) {
        t->stopped_on_purpose = true;
        return 0;
      }
    }
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->want_body) {
    t->stopped_on_purpose = true;
    return 0;
  }
  std::size_t room = kBodyCap - std::min(kBodyCap, t->body.size());
  t->body.append(data, std::min(room, size * n));
  if (t->body.size() >= kBodyCap) {
    t->stopped_on_purpose = true;
    return 0;
  }
  return size * n;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Appends a header line holding the key, wiping the temporary copy.
curl_slist* append_secret_header(curl_slist* list, std::string_view name, std::string_view value) {
  std::string line = std::string(name) + ": " + std::string(value);
  curl_slist* out = curl_slist_append(list, line.c_str());
  secret_store::blob::wipe(line);
  return out;
}

// The request's header lines, and into `body` the request body for a key
// that travels in it. libcurl's own defaults are switched off so the request
// carries exactly the provider's headers.
curl_slist* probe_headers(Auth auth, std::string_view key, std::string& body) {
  curl_slist* raw = nullptr;
  if (auth != Auth::BraveToken) raw = curl_slist_append(raw, "Accept:");
  raw = curl_slist_append(raw, "Expect:");
  switch (auth) {
    case Auth::Bearer:
      raw = append_secret_header(raw, "Authorization", "Bearer " + std::string(key));
      break;
    case Auth::AnthropicKey:
      raw = append_secret_header(raw, "x-api-key", key);
      raw = curl_slist_append(raw, "anthropic-version: 2023-06-01");
      break;
    case Auth::BraveToken:
      raw = append_secret_header(raw, "X-Subscription-Token", key);
      raw = curl_slist_append(raw, "Accept: application/json");
      break;
    case Auth::TavilyBody: {
      Json j = Json::object();
      j["api_key"] = std::string(key);
      j["max_results"] = 1;
      j["query"] = "ping";
      body = dump_compact(j);
      raw = curl_slist_append(raw, "Content-Type: application/json");
      break;
    }
  }
  return raw;
}

void set_probe_options(CURL* c, const std::string& url, curl_slist* headers, long timeout_ms, Transfer& t) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
}

}  // namespace

ValidationStatus classify(std::string_view provider_id, long status, std::string_view body) {
  if (provider_id == "xai" && status == 403) {
    std::string lower(body);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("credit") != std::string::npos || lower.find("license") != std::string::npos) {
      return ValidationStatus::Reachable;
    }
    return ValidationStatus::AuthFailed;
  }
  if (status >= 200 && status <= 299) return ValidationStatus::Reachable;
  if (status == 401 || status == 403) return ValidationStatus::AuthFailed;
  return ValidationStatus::Unreachable;
}

ProbeOutcome run_validation_probe(std::string_view provider_id, std::string_view key, const ProbeOptions& options) {
  ProbeOutcome unreachable{ValidationStatus::Unreachable, std::nullopt};
  auto entry = std::find_if(kRequests.begin(), kRequests.end(), [&](const auto& r) { return r.provider_id == provider_id; });
  if (entry == kRequests.end()) return unreachable;
  if (provider_hosts::key_has_control_characters(key)) return unreachable;
  auto origin = options.origin ? options.origin : provider_hosts::api_origin(provider_id);
  if (!origin) return unreachable;

  ensure_curl_initialised();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return unreachable;
  std::string url = *origin + std::string(entry->path);

  std::string body;
  std::unique_ptr<curl_slist, SlistFree> headers(probe_headers(entry->auth, key, body));
  if (!headers) {
    secret_store::blob::wipe(body);
    return unreachable;
  }

  Transfer t;
  t.curl = curl.get();
  t.provider_id = provider_id;
  CURL* c = curl.get();
  set_probe_options(c, url, headers.get(), options.timeout_ms, t);
  if (entry->auth == Auth::TavilyBody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }

  CURLcode rc = curl_easy_perform(c);
  secret_store::blob::wipe(body);
  long code = status_of(c);
  bool body_complete = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped_on_purpose);
  // A 403 from "xai" counts as an answer even when its body then fails to
  // arrive; the body is then taken as empty.
  bool answered = code >= 100 && (body_complete || t.want_body);
  if (!answered) return unreachable;
  if (!body_complete) t.body.clear();
  return ProbeOutcome{classify(provider_id, code, t.body), static_cast<uint16_t>(code)};
}

}  // namespace zv::services::provider_keys::probe
