#pragma once
// The Tavily search: a ranked list of pages with content extracts, normalised
// into one snippet result per usable page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"
#include "services/external_http/search.h"

namespace zv::services::external_http::tavily_search {

inline constexpr std::string_view kProviderId = "tavily_search";
inline constexpr std::string_view kPath = "/search";
inline constexpr uint64_t kMaxResults = 5;

SearchOutcome run_tavily_search(ExternalSearchRequest request, const ProviderEnv& env);

AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms);
std::optional<uint64_t> parse_retry_after_ms(std::string_view text);

Result<Json> read_response(std::string_view text);

SearchAdapterResponse normalize_tavily_response(Json response, std::string query, std::string provider_id,
                                                uint64_t latency_ms);

}  // namespace zv::services::external_http::tavily_search
