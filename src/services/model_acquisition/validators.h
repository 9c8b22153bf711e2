#pragma once
// The identifier checks every model command runs before it touches the
// runtime, the hub cache or a registry. Values are accepted unchanged or
// refused; nothing is trimmed or case-folded.
#include <expected>
#include <string>
#include <string_view>

#include "services/model_acquisition/errors.h"

namespace zv::services::model_acquisition {

// 2..=48 bytes of [a-z0-9_]; refusal is invalid_input with the rule's text.
std::expected<std::string, PullError> safe_model_id(std::string_view id);
// 2..=96 bytes of [a-z0-9._-:] without '/', '\' or "..".
std::expected<std::string, PullError> safe_registry_tag(std::string_view tag);

}  // namespace zv::services::model_acquisition
