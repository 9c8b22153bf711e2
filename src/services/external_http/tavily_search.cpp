/*
 * Describes one provider to the shared search pipeline: path, headers, request body, status
 * mapping and answer reader. run_tavily_search passes that description to run_search_pipeline with
 * the caller's options. The reader accepts absent or null fields but fails the whole answer on a
 * wrong type.
 */
#include "services/external_http/tavily_search.h"

#include "services/external_http/search_read.h"

namespace zv::services::external_http::tavily_search {

namespace sr = search_read;

// Statuses without a case of their own, 400 included, become transient and keep their number.
AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms) {
  std::string p(kProviderId);
  switch (status) {
    case 401:
    case 403:
      return AdapterError::key_invalid(p);
    case 402:
      return AdapterError::quota_exhausted(p);
    case 422:
      // An empty body is replaced by a fixed text, so the error still has a detail to show.
      return AdapterError::query_invalid(p, body.empty() ? "invalid query parameters" : std::move(body));
    case 429:
      return AdapterError::rate_limited(p, retry_after_ms);
    default:
      return AdapterError::transient(p, status);
  }
}

Result<SearchAdapterResponse> normalize_tavily_response(const Json& answer, const std::string& query,
                                                        uint64_t latency_ms) {
  ZV_TRY(top, sr::record(answer, "TavilySearchResponse"));
  // pages is null when "results" is absent or null; the answer then succeeds with an empty list.
  ZV_TRY(pages, sr::opt_array(*top, "results"));
  SearchAdapterResponse out;
  out.shape = "snippets";
  out.provider_id = std::string(kProviderId);
  out.query = query;
  out.latency_ms = latency_ms;
  if (const Json* usage = sr::field(*top, "usage")) {
    ZV_TRY(u, sr::record(*usage, "TavilyUsage"));
    // usage stays unset unless a credit count is present, so a missing count is not reported as
    // zero.
    if (const Json* credits = sr::field(*u, "api_credits")) {
      ZV_TRY(n, jsonread::as_u64(*credits));
      out.usage = SearchUsage{n, std::nullopt};
    }
  }
  if (pages) {
    for (const auto& page_json : *pages) {
      ZV_TRY(page, sr::record(page_json, "TavilyResultEntry"));
      ZV_TRY(title, sr::opt_string(*page, "title"));
      ZV_TRY(url, sr::opt_string(*page, "url"));
      ZV_TRY(content, sr::opt_string(*page, "content"));
      ZV_TRY(favicon, sr::opt_string(*page, "favicon"));
      ZV_TRY(published, sr::opt_string(*page, "published_date"));
      const Json* score = sr::field(*page, "score");
      if (score && !score->is_number()) return fail(jsonread::invalid_type(*score, "f64"));
      // Skipped only after every field's type was checked, so a page without a URL can still fail
      // the answer through a bad title or score.
      if (!url || url->empty()) continue;
      Json result = Json::object();  // keys in ascending order
      if (favicon) result["faviconUrl"] = *favicon;
      if (score) result["providerScore"] = score->get<double>();
      if (published) result["publishedAt"] = *published;
      result["snippet"] = content.value_or("");
      result["sourceHost"] = source_host(*url);
      // Only an absent or null title falls back to the URL; an empty one is kept.
      result["title"] = title ? *title : *url;
      result["url"] = *url;
      out.results.push_back(std::move(result));
    }
  }
  return out;
}

// repeatable_keys_in stays empty, which requires every key of the answer to be unique.
SearchAdapterSpec adapter() {
  SearchAdapterSpec s;
  s.provider_id = std::string(kProviderId);
  s.path = "/search";
  s.headers = [](std::string_view key) {
    return std::vector<std::string>{"content-type: application/json", "accept: application/json",
                                    "authorization: Bearer " + std::string(key)};
  };
  s.body = [](const SearchRequest& r) {
    Json b = Json::object();
    b["include_favicon"] = true;
    // Asks for the usage that normalize_tavily_response reads; the favicon flag above does the
    // same for faviconUrl.
    b["include_usage"] = true;
    b["max_results"] = 5;
    b["query"] = r.query;
    return b;
  };
  // Names the three-argument function of this namespace, which hides the chat mapping of the
  // enclosing one.
  s.map_http_status = &map_http_status;
  // The query reported is the request's own, not one read back from the answer.
  s.normalize = [](const Json& answer, const SearchRequest& r, uint64_t latency, const HttpHead&) {
    return normalize_tavily_response(answer, r.query, latency);
  };
  return s;
}

SearchOutcome run_tavily_search(const std::filesystem::path& app_data_dir, const SearchRequest& request,
                                const SearchOptions& options) {
  return run_search_pipeline(app_data_dir, request, adapter(), options);
}

}  // namespace zv::services::external_http::tavily_search
