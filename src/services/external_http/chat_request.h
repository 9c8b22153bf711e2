#pragma once
// One chat turn as the interface asks for it, whichever provider answers.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.h"

namespace zv::services::external_http {

inline constexpr uint32_t kDefaultMaxTokens = 4096;

struct ExternalChatStartRequest {
  std::string turn_id;
  std::string profile_id;
  std::string provider_id;
  std::string model;
  Json messages;  // any JSON value; each adapter interprets it
  std::optional<uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<std::string> system;
  std::optional<Json> tools;
};

// The 32-bit temperature as the 64-bit number it exactly is (0.7f is
// 0.699999988079071).
inline Json widened(float v) { return Json(static_cast<double>(v)); }

}  // namespace zv::services::external_http
