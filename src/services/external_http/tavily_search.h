/*
 * Declares the provider's adapter and the call that runs it through the shared pipeline; the
 * status mapping and the answer reader can also be called on their own.
 */
#pragma once
// The search endpoint of the Tavily API, normalised to the "snippets" shape.
#include <optional>

#include "services/external_http/search.h"

namespace zv::services::external_http::tavily_search {

// Written into every error and answer built here, and into the adapter's spec.
inline constexpr std::string_view kProviderId = "tavily_search";

AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms);
Result<SearchAdapterResponse> normalize_tavily_response(const Json& answer, const std::string& query,
                                                        uint64_t latency_ms);
SearchAdapterSpec adapter();
SearchOutcome run_tavily_search(const std::filesystem::path& app_data_dir, const SearchRequest& request,
                                const SearchOptions& options = {});

}  // namespace zv::services::external_http::tavily_search
