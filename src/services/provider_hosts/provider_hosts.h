#pragma once
// The one table of external provider API hosts, shared by the key probe and
// the chat and search adapters, and the check every provider request makes on
// a key before it goes into a header or body.
#include <optional>
#include <string>
#include <string_view>

namespace zv::services::provider_hosts {

// "https://{host}" of a provider's API, or nullopt for an unknown id. The id
// is matched exactly (case-sensitive).
std::optional<std::string> api_origin(std::string_view provider_id);

// Whether the key holds a byte that could break a header line (C0 controls
// such as CR, LF and NUL, or DEL).
bool key_has_control_characters(std::string_view key);

// The detail given when such a key is refused; it never repeats the key.
inline constexpr std::string_view kKeyControlCharactersMessage =
    "provider key contains control characters (such as a line break); store it again without them";

}  // namespace zv::services::provider_hosts
