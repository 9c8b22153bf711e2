#pragma once
// The LLM-context search of the Brave Search API: sources with grounding
// texts, normalised to the "chunks" shape.
#include <optional>

#include "services/external_http/search.h"

namespace zv::services::external_http::brave_search {

inline constexpr std::string_view kProviderId = "brave_search";

AdapterError map_http_status(uint16_t status, std::string body, std::optional<uint64_t> retry_after_ms);
// The "x-ratelimit-remaining" allowance: "+"? digits, nothing else.
std::optional<uint64_t> parse_rate_limit_remaining(const std::optional<std::string>& value);
// Reads and normalises a parsed answer; the error is the reader's message.
Result<SearchAdapterResponse> normalize_brave_response(const Json& answer, const std::string& query,
                                                       uint64_t latency_ms, std::optional<uint64_t> remaining);
SearchAdapterSpec adapter();
SearchOutcome run_brave_search(const std::filesystem::path& app_data_dir, const SearchRequest& request,
                               const SearchOptions& options = {});

}  // namespace zv::services::external_http::brave_search
