#pragma once
// One JSON type for the whole core: objects keep insertion order, so records
// serialise in declaration order. The canonical text forms the system needs
// live here and nowhere else.
#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <expected>
#include <string_view>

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

// The deepest nesting of arrays and objects accepted in any JSON the core
// reads from the page or from a peer. Copies, comparisons and serialisation
// of a value recurse once per level, so text nested tens of thousands deep
// would exhaust the stack; it is refused before a value is built.
inline constexpr size_t kMaxJsonDepth = 512;
inline constexpr std::string_view kTooDeepMessage = "JSON nested deeper than 512 levels";

// Whether arrays and objects in `text` nest deeper than `limit` levels. One
// pass over the bytes that builds nothing; strings are skipped, so brackets
// inside them do not count. Text that is not JSON is judged by its brackets.
bool nested_too_deep(std::string_view text, size_t limit = kMaxJsonDepth);

// The parser's message without the library's "[json.exception.…] " tag.
std::string parse_error_text(const std::exception& e);

// Parses text; discarded value on failure, also when it nests too deep.
Json parse_or_discarded(std::string_view text);

// Parses text; the parser's message on failure (without its exception tag),
// kTooDeepMessage when it nests too deep.
std::expected<Json, std::string> parse_limited(std::string_view text);

// Why `text` is no JSON, and where: the path of the value the reader stopped
// in ("invalid text at `request.messages[1].content`: a lone surrogate
// (\\ud800-\\udfff) is not Unicode text"), and in `top_key` the key it sits
// under at depth `base` (0: the outermost object's key; "" when the fault is
// not inside one). "" for text that reads. Keys and tokens are quoted in part.
std::string unreadable_json(std::string_view text, std::string* top_key = nullptr, int base = 0);

// IPC arguments: a JSON object whose values are taken by key, read within the
// limits of base/ipc_limits.h. A call past one is refused with the argument
// error of the key it stopped under. `base` is the depth of the argument
// object inside `text` (0 when the text is the argument object itself, 1 when
// it is one member of an enclosing message).
struct IpcArgsParse {
  // Discarded when the text could not be read; past a limit, what was read
  // up to it (a runner reads the command's name from it).
  Json value;
  std::string too_deep_key;  // empty when nothing was too deep
  bool too_deep = false;
  // When the text holds more than a call may: why ("more than 65536 values
  // (reading stopped at `request.keep_alive[65532]`)", "a text of 40000000
  // bytes, more than 33554432"), and the argument key it stopped under (""
  // when not inside one).
  std::string over_limit;
  std::string over_limit_key;
  // When the text could not be read: why and where ("invalid text at
  // `scope`: …", see unreadable_json), and the argument key it sat under
  // ("" when the fault is not inside one argument).
  std::string unreadable;
  std::string unreadable_key;
};
IpcArgsParse parse_ipc_args(std::string_view text, int base = 0);

}  // namespace zv
