#include "services/provider_keys/probe.h"

#include <algorithm>
#include <array>

#include "base/http_exchange.h"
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

// A header line holding the key, built where it stays, so no copy is left
// behind unwiped.
void add_secret_header(http::HttpRequest& request, std::string_view name, std::string_view prefix,
                       std::string_view key) {
  std::string& line = request.headers.emplace_back();
  line.reserve(name.size() + 2 + prefix.size() + key.size());
  line.append(name).append(": ").append(prefix).append(key);
}

// The request's header lines, and its body for a key that travels in it.
// libcurl's own "Accept" is switched off so the request carries exactly the
// provider's headers.
void add_credentials(http::HttpRequest& request, Auth auth, std::string_view key) {
  request.headers.reserve(4);  // never moved, so never copied
  if (auth != Auth::BraveToken) request.headers.push_back("Accept:");
  switch (auth) {
    case Auth::Bearer:
      add_secret_header(request, "Authorization", "Bearer ", key);
      break;
    case Auth::AnthropicKey:
      add_secret_header(request, "x-api-key", "", key);
      request.headers.push_back("anthropic-version: 2023-06-01");
      break;
    case Auth::BraveToken:
      add_secret_header(request, "X-Subscription-Token", "", key);
      request.headers.push_back("Accept: application/json");
      break;
    case Auth::TavilyBody: {
      Json j = Json::object();
      j["api_key"] = std::string(key);
      j["max_results"] = 1;
      j["query"] = "ping";
      request.method = "POST";
      request.body = dump_compact(j);
      request.headers.push_back("Content-Type: application/json");
      break;
    }
  }
}

// The request's copies of the key are wiped once it has gone out.
struct ProbeRequestCopy {
  http::HttpRequest request;
  ~ProbeRequestCopy() {
    for (auto& line : request.headers) secret_store::blob::wipe(line);
    if (request.body) secret_store::blob::wipe(*request.body);
  }
};

// What came back: the status, and the body only for an "xai" 403.
struct Answer {
  std::string_view provider_id;
  long status = 0;
  bool want_body = false;
  std::string body;

  bool head(const http::HttpHead& h) {
    status = h.status;
    want_body = provider_id == "xai" && status == 403;
    return want_body;
  }
  bool data(std::string_view chunk) {
    body.append(chunk.substr(0, kBodyCap - std::min(kBodyCap, body.size())));
    return body.size() < kBodyCap;
  }
};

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

  ProbeRequestCopy call;
  call.request.url = *origin + std::string(entry->path);
  call.request.total_timeout_ms = options.timeout_ms;
  // The key must never travel to another host.
  call.request.max_redirects = 0;
  add_credentials(call.request, entry->auth, key);

  Answer answer;
  answer.provider_id = provider_id;
  auto outcome = http::http_exchange(
      call.request, nullptr, [&](const http::HttpHead& h) { return answer.head(h); },
      [&](std::string_view chunk) { return answer.data(chunk); });
  // A 403 from "xai" counts as an answer even when its body then fails to
  // arrive; the body is then taken as empty.
  bool answered = outcome.got_head && answer.status >= 100 && (outcome.ok() || answer.want_body);
  if (!answered) return unreachable;
  if (!outcome.ok()) answer.body.clear();
  return ProbeOutcome{classify(provider_id, answer.status, answer.body), static_cast<uint16_t>(answer.status)};
}

}  // namespace zv::services::provider_keys::probe
