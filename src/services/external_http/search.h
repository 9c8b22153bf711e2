#pragma once
// Web search: the request, the one normalised answer both search providers
// are turned into, and the pipeline the adapters share (key lookup, one POST,
// status classification, body decoding).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "services/external_http/http.h"
#include "services/external_http/provider_env.h"
#include "services/external_http/records.h"

namespace zv::services::external_http {

struct ExternalSearchRequest {
  std::string profile_id;
  std::string provider_id;
  std::string query;
  std::optional<Json> options;  // accepted and not read by any adapter
};

struct SearchAdapterResponse {
  std::string shape;  // "chunks" or "snippets"
  std::string provider_id;
  std::string query;
  Json results = Json::array();
  std::optional<Json> chunks;
  std::optional<uint64_t> token_budget_used;
  uint64_t latency_ms = 0;
  std::optional<SearchUsage> usage;
};

Json to_json(const SearchAdapterResponse& r);

using SearchOutcome = std::expected<SearchAdapterResponse, AdapterError>;

// What the shared steps hand back to the adapter: the success head, the body
// as text, and when the latency clock started.
struct SearchAnswer {
  http::ResponseHead head;
  std::string text;
  std::chrono::steady_clock::time_point started;
};

struct SearchCall {
  std::string provider_id;
  std::string path;
  std::function<http::Headers(std::string_view key)> headers;
  Json body;
  // The adapter's own classification of a failing status.
  std::function<AdapterError(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms)> map_status;
};

// Key lookup, the request and the reading of its answer.
std::expected<SearchAnswer, AdapterError> fetch_search(const ExternalSearchRequest& request, const SearchCall& call,
                                                       const ProviderEnv& env);

// Whole milliseconds since `started`.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point started);

// The body decoded by the charset its content type names (UTF-8 when it names
// none or one not known here), malformed sequences replaced by U+FFFD.
std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type);

// The refusal of a provider id no search adapter serves.
AdapterError search_provider_not_wired(const std::string& provider_id);

// Runs the adapter of the request's provider id.
SearchOutcome run_search(const ExternalSearchRequest& request, const ProviderEnv& env);

}  // namespace zv::services::external_http
