#pragma once
// The payloads of the inference stream's event.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zv::commands::inference {

inline constexpr const char* kStreamEvent = "inference://stream";

// Payloads of "inference://stream", tagged by "type" first.
Json token_event(const std::string& request_id, const std::string& text);
Json done_event(const std::string& request_id, uint32_t total_tokens);
// `unsent`: the stream was stopped before its request was written, so the
// runtime never had it and the turn records no exchange.
Json aborted_event(const std::string& request_id, const std::string& reason, bool unsent = false);
Json error_event(const std::string& request_id, std::string_view code, const std::string& message);

}  // namespace zv::commands::inference
