#include "services/external_http/search.h"

#include <algorithm>
#include <cctype>

#include "services/ai_runtime/text.h"
#include "services/external_http/brave_search.h"
#include "services/external_http/sse.h"
#include "services/external_http/tavily_search.h"
#include "services/provider_hosts/provider_hosts.h"

namespace zv::services::external_http {

namespace {

namespace text = services::ai_runtime::text;

class BodySink : public http::Sink {
 public:
  bool on_head(const http::ResponseHead& head) override {
    head_ = head;
    return true;
  }
  bool on_data(std::string_view bytes) override {
    body_.append(bytes);
    return true;
  }
  http::ResponseHead head_;
  std::string body_;
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a content type, lower-cased and unquoted.
std::string charset_of(std::string_view content_type) {
  std::string ct = lower_ascii(content_type);
  size_t at = ct.find("charset=");
  if (at == std::string::npos) return {};
  std::string v = ct.substr(at + 8);
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half is Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type) {
  std::string cs = content_type ? charset_of(*content_type) : std::string();
  // The labels browsers read as windows-1252.
  static constexpr std::string_view kLatin[] = {"windows-1252", "cp1252",     "iso-8859-1", "iso8859-1", "latin1",
                                                "l1",           "us-ascii",   "ascii",      "iso_8859-1", "x-cp1252",
                                                "cp819",        "ibm819",     "iso-ir-100", "csisolatin1"};
  if (std::find(std::begin(kLatin), std::end(kLatin), cs) != std::end(kLatin)) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
      auto b = static_cast<unsigned char>(c);
      put_utf8(out, b < 0x80 ? b : b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
  }
  return text::is_valid_utf8(bytes) ? std::string(bytes) : text::decode_lossy(bytes);
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  auto d = std::chrono::steady_clock::now() - started;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Json to_json(const SearchAdapterResponse& r) {
  Json j = Json::object();
  j["shape"] = r.shape;
  j["providerId"] = r.provider_id;
  j["query"] = r.query;
  j["results"] = r.results;
  if (r.chunks) j["chunks"] = *r.chunks;
  if (r.token_budget_used) j["tokenBudgetUsed"] = *r.token_budget_used;
  j["latencyMs"] = r.latency_ms;
  j["usage"] = r.usage ? to_json(*r.usage) : Json(nullptr);
  return j;
}

std::expected<SearchAnswer, AdapterError> fetch_search(const ExternalSearchRequest& req, const SearchCall& call,
                                                       const ProviderEnv& env) {
  const std::string& p = call.provider_id;
  auto keys = env.list_active_keys(req.profile_id);
  if (!keys) return std::unexpected(AdapterError::not_configured(p, "list_active_keys failed: " + keys.error()));
  auto active = std::find_if(keys->begin(), keys->end(), [&](const ActiveKey& k) { return k.provider_id == p; });
  if (active == keys->end()) return std::unexpected(AdapterError::not_configured(p, "no active key for " + p));
  auto secret = env.get_provider_key(req.profile_id, p, active->key_name);
  if (!secret) return std::unexpected(AdapterError::not_configured(p, "get_provider_key failed: " + secret.error()));
  if (provider_hosts::key_has_control_characters(*secret))
    return std::unexpected(AdapterError::network(p, std::string(provider_hosts::kKeyControlCharactersMessage)));
  auto origin = env.origin(p);
  if (!origin) return std::unexpected(AdapterError::not_configured(p, "no API host for " + p));

  http::Request request;
  request.url = *origin + call.path;
  request.headers = call.headers(*secret);
  request.body = dump_sorted_compact(call.body);
  request.timeouts = env.timeouts;
  secret->assign(secret->size(), '\0');

  auto started = std::chrono::steady_clock::now();
  BodySink sink;
  auto result = http::post(request, sink);
  for (auto& [name, value] : request.headers) value.assign(value.size(), '\0');
  if (!result && !result.error().head_seen) return std::unexpected(AdapterError::network(p, result.error().message));

  uint16_t status = sink.head_.status;
  if (status < 200 || status > 299) {
    auto wait = retry_after_from_header(sink.head_.header("retry-after"));
    std::string body = result ? decode_body(sink.body_, sink.head_.header("content-type")) : std::string();
    return std::unexpected(call.map_status(status, first_chars(body, kErrorBodyChars), wait));
  }
  if (!result) return std::unexpected(AdapterError::network(p, "response body read failed: " + result.error().message));
  std::string text = decode_body(sink.body_, sink.head_.header("content-type"));
  return SearchAnswer{std::move(sink.head_), std::move(text), started};
}

AdapterError search_provider_not_wired(const std::string& provider_id) {
  return AdapterError::not_configured(provider_id, "external_search: provider '" + provider_id + "' not wired");
}

SearchOutcome run_search(const ExternalSearchRequest& request, const ProviderEnv& env) {
  if (request.provider_id == brave_search::kProviderId) return brave_search::run_brave_search(request, env);
  if (request.provider_id == tavily_search::kProviderId) return tavily_search::run_tavily_search(request, env);
  return std::unexpected(search_provider_not_wired(request.provider_id));
}

}  // namespace zv::services::external_http
