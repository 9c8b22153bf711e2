#pragma once
// How much text the page may hand the toolkit: a dialog's title, message,
// buttons, filters and file name. The toolkit lays a label out on the window's
// own thread, all of it at once (ten megabytes took over two minutes, and
// a few kilobytes of line breaks take seconds), and meanwhile no call of the
// page is answered. Every text the window shows for the page is bounded here
// before the toolkit sees it.
//
// Prose (a title, a message) is clipped: its start still says what it is
// about, and the clipped end is marked with the size it had. A name (a button,
// a filter and its patterns, a file name) is refused instead: a clipped name
// is a different name (a button that misstates its action, a pattern that
// matches other files, a file saved under another name), so the page is told
// its call was wrong.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"
#include "shell/plugin.h"

namespace zv::shell::page_text {

// Prose, clipped.
inline constexpr std::size_t kTitleBytes = 200;  // one line
inline constexpr std::size_t kMessageBytes = 4096;
inline constexpr std::size_t kMessageLines = 40;
// Names, refused when longer.
inline constexpr std::size_t kLabelBytes = 128;     // a button, a filter's name
inline constexpr std::size_t kPatternBytes = 32;    // a filter's extension
inline constexpr std::size_t kFilters = 16;
inline constexpr std::size_t kPatternsPerFilter = 16;
inline constexpr std::size_t kFileNameBytes = 255;  // what one path component may hold
inline constexpr std::size_t kPathBytes = 4096;     // what a path may hold

// A message within kMessageBytes and kMessageLines: unchanged when it already
// is, else its start followed, on a line of its own, by a mark that gives
// its whole size ("… (clipped: 10485760 bytes, 3 lines)"). Every mandatory
// line break counts as a line (LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029).
std::string clipped_message(std::string_view text);

// A title on one line within kTitleBytes: its line breaks become spaces, and
// a longer one ends in "… (N bytes)".
std::string clipped_title(std::string_view text);

// The refusal of a name longer than `max_bytes`, or ok. Quotes no part of
// the name: it is the size that is wrong.
Status check_name(std::string_view text, std::size_t max_bytes);
// The refusal of more than `max` of a list's items ("filters"), or ok.
Status check_count(std::size_t count, std::size_t max, std::string_view what);

// The options bounded as the toolkit must get them: prose clipped, names
// clipped too (the page's plugin has refused over-long names already; this
// holds the core's own callers to the same limits).
MessageDialogOptions fitted(MessageDialogOptions options);
SaveDialogOptions fitted(SaveDialogOptions options);

}  // namespace zv::shell::page_text
