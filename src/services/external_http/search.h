#pragma once
// Web search through one provider, normalised into one answer shape.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "services/external_http/http.h"
#include "services/external_http/types.h"

namespace zv::services::external_http {

struct SearchRequest {
  std::string profile_id;
  std::string provider_id;
  std::string query;
  // The chat turn the search serves; the turn's stop ends the search.
  std::optional<std::string> turn_id;
};

// Reads an ExternalSearchRequest ("options" is accepted and ignored).
Result<SearchRequest> search_request_from_json(const Json& v);

struct SearchAdapterResponse {
  std::string shape;  // "chunks" or "snippets"
  std::string provider_id;
  std::string query;
  Json results = Json::array();
  std::optional<Json> chunks;
  std::optional<uint64_t> token_budget_used;
  uint64_t latency_ms = 0;
  std::optional<SearchUsage> usage;
  Json to_json() const;
};

using SearchOutcome = std::expected<SearchAdapterResponse, AdapterError>;

struct SearchOptions {
  std::optional<std::string> origin;  // replaces the host table's (tests)
  // An answer comes whole, within a minute.
  HttpLimits limits{.connect_timeout_ms = 15000, .stall_timeout_s = 60, .total_timeout_ms = 60000};
  CancelSignal* stop = nullptr;  // the user's stop of the turn
  // Asked right before the query is written; false keeps it from the
  // provider, ended as a stop before it left.
  std::function<bool()> before_send;
};

// What one adapter adds to the shared pipeline.
struct SearchAdapterSpec {
  std::string provider_id;
  std::string path;
  std::function<std::vector<std::string>(std::string_view key)> headers;
  std::function<Json(const SearchRequest&)> body;
  std::function<AdapterError(uint16_t status, std::string body, std::optional<uint64_t> retry_after)> map_http_status;
  // Reads the parsed answer into the normalised one; the error is the
  // reader's message.
  std::function<Result<SearchAdapterResponse>(const Json& answer, const SearchRequest&, uint64_t latency_ms,
                                              const HttpHead& head)>
      normalize;
  // The one top-level map of the answer whose keys may repeat (Brave names a
  // source URL twice); empty when every key must be unique.
  std::string repeatable_keys_in;
};

// Key lookup, one POST, status classification, decoding, parsing and
// normalisation.
SearchOutcome run_search_pipeline(const std::filesystem::path& app_data_dir, const SearchRequest& request,
                                  const SearchAdapterSpec& adapter, const SearchOptions& options);

// The body text decoded with the charset the content-type names (UTF-8 when
// none or an unknown one), malformed sequences replaced.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type);

// Host of a result URL for display: the WHATWG host, else the URL itself.
std::string source_host(const std::string& url);

}  // namespace zv::services::external_http
