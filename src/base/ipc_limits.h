#pragma once
// What one call of the page or one line of the runner may hold, checked while
// its text is read (parse_ipc_args, base/json.h): reading stops at the first
// value past a limit, so a refusal costs about what was read up to there.
// Built whole, two million short strings in ten megabytes took over half a
// gigabyte and seconds before a command could say they did not belong where
// they stood. The most values a call may hold take a few megabytes, and no
// honest call comes near them: a chat's messages are three values each, and
// a chat of twenty thousand would not fit a model's context. The depth limit
// is kMaxJsonDepth (base/json.h), shared with every peer's JSON.
#include <cstddef>

namespace zv {

inline constexpr std::size_t kMaxArgsBytes = 32u << 20;  // the whole text
inline constexpr std::size_t kMaxArgsValues = 1u << 16;  // 65,536 values of any kind, maps and lists included

}  // namespace zv
