/*
 * Describes the Brave search provider to the shared search pipeline and turns its answer into the
 * common response shape. adapter supplies the path, headers and body of the request and the
 * functions that handle the reply; run_brave_search passes it to the pipeline.
 * normalize_brave_response joins two parts of the answer by URL: the grounding entries, which hold
 * the snippets, and a sources map with further details of each page. A part that is absent is
 * tolerated, while one of the wrong type fails the whole answer.
 */
#include "services/external_http/brave_search.h"

#include <map>
#include <set>

#include "services/external_http/search_read.h"

namespace zv::services::external_http::brave_search {

namespace sr = search_read;

namespace {

struct SourceMeta {
  std::optional<std::string> title, hostname;
  std::optional<std::vector<std::string>> age;
};

// Reads one value of the sources map. Each field is optional, but a present one of the wrong type
// is an error.
Result<SourceMeta> read_meta(const Json& v) {
  ZV_TRY(obj, sr::record(v, "BraveSourceMeta"));
  SourceMeta m;
  ZV_TRY(title, sr::opt_string(*obj, "title"));
  ZV_TRY(hostname, sr::opt_string(*obj, "hostname"));
  ZV_TRY(age, sr::opt_array(*obj, "age"));
  m.title = std::move(title);
  m.hostname = std::move(hostname);
  if (age) {
    // Creates the list even when the array is empty, so an empty age stays distinct from a missing
    // one; normalize_brave_response checks for both before taking the first item.
    m.age.emplace();
    for (const auto& a : *age) {
      if (!a.is_string()) return fail(jsonread::invalid_type(a, "a string"));
      m.age->push_back(a.get<std::string>());
    }
  }
  return m;
}

std::string compact_text(const Json& v) { return dump_compact(v); }

}  // namespace

// The response body is ignored, so the status alone decides. A retry delay matters just for 429,
// and a status without a case is reported as transient with its number kept.
AdapterError map_http_status(uint16_t status, std::string, std::optional<uint64_t> retry_after_ms) {
  std::string p(kProviderId);
  switch (status) {
    case 401:
    case 403:
      return AdapterError::key_invalid(p);
    case 402:
      return AdapterError::quota_exhausted(p);
    case 413:
      return AdapterError::query_invalid(p, "query exceeds /llm/context limits");
    case 429:
      return AdapterError::rate_limited(p, retry_after_ms);
    default:
      return AdapterError::transient(p, status);
  }
}

// Accepts a plain decimal number with at most one leading plus: "+15" gives 15, while "", "+",
// "-1" and "1, 15" give nothing. A bad header thus costs the usage figure and not the search.
std::optional<uint64_t> parse_rate_limit_remaining(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::string_view s = *value;
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With v =
    // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Result<SearchAdapterResponse> normalize_brave_response(const Json& answer, const std::string& query,
                                                       uint64_t latency_ms, std::optional<uint64_t> remaining) {
  ZV_TRY(top, sr::record(answer, "BraveLlmContextResponse"));
  // Stays null when grounding or its generic list is absent; the answer then has no results and no
  // chunks, and is not an error.
  const Json* entries = nullptr;
  if (const Json* grounding = sr::field(*top, "grounding")) {
    ZV_TRY(g, sr::record(*grounding, "BraveGrounding"));
    ZV_TRY(generic, sr::opt_array(*g, "generic"));
    entries = generic;
  }
  // Read in full before the entries, which look up their details here by URL.
  std::map<std::string, SourceMeta> sources;
  if (const Json* s = sr::field(*top, "sources")) {
    if (!s->is_object()) return fail(jsonread::invalid_type(*s, "a map"));
    for (auto it = s->begin(); it != s->end(); ++it) {
      // A null source is treated as if it were not listed.
      if (it->is_null()) continue;
      ZV_TRY(meta, read_meta(*it));
      sources[it.key()] = std::move(meta);
    }
  }

  SearchAdapterResponse out;
  out.shape = "chunks";
  out.provider_id = std::string(kProviderId);
  out.query = query;
  out.chunks = Json::array();
  out.latency_ms = latency_ms;
  if (remaining) out.usage = SearchUsage{std::nullopt, remaining};
  // URLs that already have a result.
  std::set<std::string> seen;
  if (entries) {
    for (const auto& entry_json : *entries) {
      ZV_TRY(entry, sr::record(entry_json, "BraveGroundingEntry"));
      ZV_TRY(url, sr::opt_string(*entry, "url"));
      ZV_TRY(title, sr::opt_string(*entry, "title"));
      ZV_TRY(snippets, sr::opt_array(*entry, "snippets"));
      // Without a URL neither a result nor a chunk could name its source. The fields are read
      // first, so a wrongly typed one fails even in an entry that would be skipped.
      if (!url || url->empty()) continue;
      // A repeated URL adds no second result, but the snippets of the repeat are still added
      // below.
      if (seen.insert(*url).second) {
        auto meta_it = sources.find(*url);
        const SourceMeta* meta = meta_it == sources.end() ? nullptr : &meta_it->second;
        Json result = Json::object();  // keys in ascending order
        // The first age item is passed on as it stands; with none, the key is left out.
        if (meta && meta->age && !meta->age->empty()) result["publishedAt"] = meta->age->front();
        result["sourceHost"] = meta && meta->hostname ? *meta->hostname : source_host(*url);
        // The entry's own title wins, then the one from sources, then the URL, so a result has a
        // title field in each case.
        result["title"] = title ? *title : meta && meta->title ? *meta->title : *url;
        result["url"] = *url;
        out.results.push_back(std::move(result));
      }
      if (!snippets) continue;
      uint64_t position = 0;
      for (const auto& s : *snippets) {
        // Counted before the skip below, so an index is the snippet's place in the provider's
        // list: "a", "", "b" gives chunks 0 and 2. Counting restarts for each entry, even one that
        // repeats a URL.
        uint64_t index = position++;
        if (s.is_null() || (s.is_string() && s.get_ref<const std::string&>().empty())) continue;
        Json chunk = Json::object();
        chunk["chunkIndex"] = index;
        chunk["sourceUrl"] = *url;
        // A snippet that is not a string, such as an object, is kept as compact JSON text rather
        // than lost.
        chunk["text"] = s.is_string() ? s.get<std::string>() : compact_text(s);
        out.chunks->push_back(std::move(chunk));
      }
    }
  }
  return out;
}

// The functions stored here capture nothing, so the returned spec can be copied and outlive this
// call.
SearchAdapterSpec adapter() {
  SearchAdapterSpec s;
  s.provider_id = std::string(kProviderId);
  s.path = "/res/v1/llm/context";
  s.repeatable_keys_in = "sources";
  s.headers = [](std::string_view key) {
    return std::vector<std::string>{"content-type: application/json", "accept: application/json",
                                    "x-subscription-token: " + std::string(key)};
  };
  s.body = [](const SearchRequest& r) {
    Json b = Json::object();
    b["maximum_number_of_tokens"] = 8192;
    b["q"] = r.query;
    return b;
  };
  s.map_http_status = &map_http_status;
  s.normalize = [](const Json& answer, const SearchRequest& r, uint64_t latency, const HttpHead& head) {
    // The remaining quota comes from a response header and not from the JSON, so it is parsed here
    // and handed in.
    return normalize_brave_response(answer, r.query, latency,
                                    parse_rate_limit_remaining(head.header("x-ratelimit-remaining")));
  };
  return s;
}

SearchOutcome run_brave_search(const std::filesystem::path& app_data_dir, const SearchRequest& request,
                               const SearchOptions& options) {
  return run_search_pipeline(app_data_dir, request, adapter(), options);
}

}  // namespace zv::services::external_http::brave_search
