#include "services/external_http/tavily_search.h"

#include "lib/strict_reader.h"
#include "services/external_http/sse.h"
#include "services/external_http/whatwg_host.h"

namespace zv::services::external_http::tavily_search {

namespace {

namespace st = zv::strict;

const std::string kProvider(kProviderId);

const st::Record& entry_record() {
  static const st::Record r{"TavilyResultEntry",
                            {st::optional("title", st::string()), st::optional("url", st::string()),
                             st::optional("content", st::string()), st::optional("score", st::f64()),
                             st::optional("favicon", st::string()), st::optional("published_date", st::string())}};
  return r;
}

const st::Record& usage_record() {
  static const st::Record r{"TavilyUsage", {st::optional("api_credits", st::u64())}};
  return r;
}

const st::Record& response_record() {
  static const st::Type entry = st::record(entry_record());
  static const st::Record r{"TavilySearchResponse",
                            {st::optional("results", st::list(entry)), st::optional("usage", st::record(usage_record()))}};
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

AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms) {
  switch (status) {
    case 401:
    case 403: return AdapterError::key_invalid(kProvider);
    case 402: return AdapterError::quota_exhausted(kProvider);
    case 422:
      return AdapterError::query_invalid(kProvider, body.empty() ? std::string("invalid query parameters") : std::move(body));
    case 429: return AdapterError::rate_limited(kProvider, retry_after_ms);
    default: return AdapterError::transient(kProvider, status);
  }
}

Result<Json> read_response(std::string_view text) { return st::read_file(response_record(), text); }

SearchAdapterResponse normalize_tavily_response(Json response, std::string query, std::string provider_id,
                                                uint64_t latency_ms) {
  Json results = Json::array();
  if (const Json* pages = present(response, "results")) {
    for (const Json& page : *pages) {
      const Json* url_value = present(page, "url");
      if (!url_value || url_value->get_ref<const std::string&>().empty()) continue;
      const std::string& url = url_value->get_ref<const std::string&>();
      // Keys are set in byte order: this object is assembled freely.
      Json r = Json::object();
      if (const Json* v = present(page, "favicon")) r["faviconUrl"] = *v;
      if (const Json* v = present(page, "score")) r["providerScore"] = *v;
      if (const Json* v = present(page, "published_date")) r["publishedAt"] = *v;
      const Json* content = present(page, "content");
      r["snippet"] = content ? *content : Json("");
      auto host = url_host(url);
      r["sourceHost"] = host ? *host : url;
      const Json* title = present(page, "title");
      r["title"] = title ? *title : Json(url);
      r["url"] = url;
      results.push_back(std::move(r));
    }
  }
  SearchAdapterResponse out;
  out.shape = "snippets";
  out.provider_id = std::move(provider_id);
  out.query = std::move(query);
  out.results = std::move(results);
  out.latency_ms = latency_ms;
  if (const Json* usage = present(response, "usage"))
    if (const Json* credits = present(*usage, "api_credits"))
      out.usage = SearchUsage{credits->get<uint64_t>(), std::nullopt};
  return out;
}

SearchOutcome run_tavily_search(ExternalSearchRequest request, const ProviderEnv& env) {
  SearchCall call;
  call.provider_id = kProvider;
  call.path = std::string(kPath);
  call.headers = [](std::string_view key) -> http::Headers {
    return {{"content-type", "application/json"}, {"accept", "application/json"},
            {"authorization", "Bearer " + std::string(key)}};
  };
  call.body = Json::object();
  call.body["include_favicon"] = true;
  call.body["include_usage"] = true;
  call.body["max_results"] = kMaxResults;
  call.body["query"] = request.query;
  call.map_status = &map_http_status;

  auto answer = fetch_search(request, call, env);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto parsed = read_response(answer->text);
  if (!parsed) return std::unexpected(AdapterError::wire_format(kProvider, "response JSON parse failure: " + parsed.error()));
  uint64_t latency = elapsed_ms(answer->started);
  return normalize_tavily_response(std::move(*parsed), std::move(request.query), kProvider, latency);
}

}  // namespace zv::services::external_http::tavily_search
