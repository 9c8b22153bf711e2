#pragma once
// The LLM-context search: grounding texts grouped by source, normalised into
// one result per distinct source URL and one chunk per usable text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"
#include "services/external_http/search.h"

namespace zv::services::external_http::brave_search {

inline constexpr std::string_view kProviderId = "brave_search";
inline constexpr std::string_view kPath = "/res/v1/llm/context";
inline constexpr uint64_t kMaximumTokens = 8192;

SearchOutcome run_brave_search(ExternalSearchRequest request, const ProviderEnv& env);

AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms);
std::optional<uint64_t> parse_retry_after_ms(std::string_view text);

// The allowance of an "x-ratelimit-remaining" value, taken as it is.
std::optional<uint64_t> parse_rate_limit_remaining(const std::optional<std::string>& value);

// The answer read strictly (a repeated key or a wrong type anywhere fails,
// naming the record it expected); every field written, absent ones as null.
Result<Json> read_response(std::string_view text);

SearchAdapterResponse normalize_brave_response(Json response, std::string query, std::string provider_id,
                                               uint64_t latency_ms, std::optional<uint64_t> rate_limit_remaining);

}  // namespace zv::services::external_http::brave_search
