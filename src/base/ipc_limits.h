#pragma once
// What one call of the page or one line of the runner may hold, checked while
// its text is read (parse_ipc_args, base/json.h): reading stops at the first
// value past a limit, so a refusal costs about what was read up to there.
// Built whole, two million short strings in ten megabytes took over half a
// gigabyte and seconds before a command could say they did not belong where
// they stood. The most values a call may hold take a few megabytes, and no
// honest call but a chat's turn comes near them. The depth limit is
// kMaxJsonDepth (base/json.h), shared with every peer's JSON.
#include <cstddef>

namespace zv {

inline constexpr std::size_t kMaxArgsBytes = 32u << 20;  // the whole text
inline constexpr std::size_t kMaxArgsValues = 1u << 16;  // 65,536 values of any kind, maps and lists included

// A call that carries a chat's messages (three values each) may hold more:
// the store keeps chats of any length and the runtime trims a request to
// its context itself, so the turn's request is bounded by what a context
// could take, not by the store. A model's context of a million tokens holds
// at most about 250,000 messages (each costs its role's markers, four
// tokens or more); this bound takes 349,525. The most the page sends
// (web/src/loquenta/turn/requestFit.ts sends the most recent messages that
// fit), read and scrubbed ahead of a turn, held about 320 MB for a moment
// through the runner; 21,844 messages about 35 MB.
inline constexpr std::size_t kMaxChatArgsValues = 1u << 20;

}  // namespace zv
