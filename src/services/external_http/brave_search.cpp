#include "services/external_http/brave_search.h"

#include <limits>
#include <set>

#include "lib/strict_reader.h"
#include "services/external_http/sse.h"
#include "services/external_http/whatwg_host.h"

namespace zv::services::external_http::brave_search {

namespace {

namespace st = zv::strict;

const std::string kProvider(kProviderId);

const st::Record& entry_record() {
  static const st::Type snippets_element = st::any();
  static const st::Record r{"BraveGroundingEntry",
                            {st::optional("url", st::string()), st::optional("title", st::string()),
                             st::optional("snippets", st::list(snippets_element))}};
  return r;
}

const st::Record& grounding_record() {
  static const st::Type entry = st::record(entry_record());
  static const st::Record r{"BraveGrounding", {st::optional("generic", st::list(entry))}};
  return r;
}

const st::Record& source_record() {
  static const st::Type age_element = st::string();
  static const st::Record r{"BraveSourceMeta",
                            {st::optional("title", st::string()), st::optional("hostname", st::string()),
                             st::optional("age", st::list(age_element))}};
  return r;
}

const st::Record& response_record() {
  static const st::Type source = st::record(source_record());
  static const st::Record r{"BraveLlmContextResponse",
                            {st::optional("grounding", st::record(grounding_record())),
                             st::optional("sources", st::map(source))}};
  return r;
}

const Json* present(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::optional<uint64_t> parse_retry_after_ms(std::string_view text) {
  return external_http::parse_retry_after_ms(text);
}

AdapterError map_http_status(uint16_t status, std::string, std::optional<uint64_t> retry_after_ms) {
  switch (status) {
    case 401:
    case 403: return AdapterError::key_invalid(kProvider);
    case 402: return AdapterError::quota_exhausted(kProvider);
    case 413: return AdapterError::query_invalid(kProvider, "query exceeds /llm/context limits");
    case 429: return AdapterError::rate_limited(kProvider, retry_after_ms);
    default: return AdapterError::transient(kProvider, status);
  }
}

std::optional<uint64_t> parse_rate_limit_remaining(const std::optional<std::string>& value) {
  if (!value || value->empty() || !is_visible_ascii_or_tab(*value)) return std::nullopt;
  std::string_view s = *value;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Result<Json> read_response(std::string_view text) { return st::read_file(response_record(), text); }

SearchAdapterResponse normalize_brave_response(Json response, std::string query, std::string provider_id,
                                               uint64_t latency_ms, std::optional<uint64_t> rate_limit_remaining) {
  Json entries = Json::array();
  if (const Json* grounding = present(response, "grounding"))
    if (const Json* generic = present(*grounding, "generic")) entries = *generic;
  const Json* sources = present(response, "sources");

  Json results = Json::array();
  Json chunks = Json::array();
  std::set<std::string> seen;
  for (const Json& entry : entries) {
    const Json* url_value = present(entry, "url");
    if (!url_value || url_value->get_ref<const std::string&>().empty()) continue;
    const std::string& url = url_value->get_ref<const std::string&>();
    if (seen.insert(url).second) {
      const Json* meta = nullptr;
      if (sources) {
        auto it = sources->find(url);
        if (it != sources->end()) meta = &*it;
      }
      // Keys are set in byte order: this object is assembled freely.
      Json result = Json::object();
      if (meta)
        if (const Json* age = present(*meta, "age"); age && !age->empty()) result["publishedAt"] = (*age)[0];
      if (const Json* host = meta ? present(*meta, "hostname") : nullptr) {
        result["sourceHost"] = *host;
      } else {
        auto h = url_host(url);
        result["sourceHost"] = h ? *h : url;
      }
      if (const Json* title = present(entry, "title")) {
        result["title"] = *title;
      } else if (const Json* meta_title = meta ? present(*meta, "title") : nullptr) {
        result["title"] = *meta_title;
      } else {
        result["title"] = url;
      }
      result["url"] = url;
      results.push_back(std::move(result));
    }
    const Json* snippets = present(entry, "snippets");
    if (!snippets) continue;
    uint64_t position = 0;
    for (const Json& s : *snippets) {
      uint64_t index = position++;
      std::string text;
      if (s.is_null()) continue;
      if (s.is_string()) {
        if (s.get_ref<const std::string&>().empty()) continue;
        text = s.get<std::string>();
      } else {
        text = dump_sorted_compact(s);
      }
      Json chunk = Json::object();
      chunk["chunkIndex"] = index;
      chunk["sourceUrl"] = url;
      chunk["text"] = std::move(text);
      chunks.push_back(std::move(chunk));
    }
  }

  SearchAdapterResponse out;
  out.shape = "chunks";
  out.provider_id = std::move(provider_id);
  out.query = std::move(query);
  out.results = std::move(results);
  out.chunks = std::move(chunks);
  out.latency_ms = latency_ms;
  if (rate_limit_remaining) out.usage = SearchUsage{std::nullopt, rate_limit_remaining};
  return out;
}

SearchOutcome run_brave_search(ExternalSearchRequest request, const ProviderEnv& env) {
  SearchCall call;
  call.provider_id = kProvider;
  call.path = std::string(kPath);
  call.headers = [](std::string_view key) -> http::Headers {
    return {{"content-type", "application/json"}, {"accept", "application/json"},
            {"x-subscription-token", std::string(key)}};
  };
  call.body = Json::object();
  call.body["maximum_number_of_tokens"] = kMaximumTokens;
  call.body["q"] = request.query;
  call.map_status = &map_http_status;

  auto answer = fetch_search(request, call, env);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto remaining = parse_rate_limit_remaining(answer->head.header("x-ratelimit-remaining"));
  auto parsed = read_response(answer->text);
  if (!parsed) return std::unexpected(AdapterError::wire_format(kProvider, "response JSON parse failure: " + parsed.error()));
  uint64_t latency = elapsed_ms(answer->started);
  return normalize_brave_response(std::move(*parsed), std::move(request.query), kProvider, latency, remaining);
}

}  // namespace zv::services::external_http::brave_search
