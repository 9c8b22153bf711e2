#pragma once
// One JSON type for the whole core: objects keep insertion order, so records
// serialise in declaration order. The canonical text forms the system needs
// live here and nowhere else.
#include <nlohmann/json.hpp>
#include <string>

namespace zv {

using Json = nlohmann::ordered_json;

// Compact form, keys in insertion order, raw UTF-8 (what JSONL lines and
// replies use).
std::string dump_compact(const Json& j);

// Compact form with object keys sorted by byte order at every level: the
// form payloads are hashed in.
std::string dump_sorted_compact(const Json& j);

// Two-space indented form without a final line feed (the state files).
std::string dump_pretty(const Json& j);

// Parses text; nullopt-like discarded value on failure.
Json parse_or_discarded(std::string_view text);

}  // namespace zv
