#pragma once
// The one rule for a line of the core's diagnostics on standard error. A line
// may hold texts the core was given (a model name, a provider's id, an
// error's words): none of them may end the line, start one of its own
// ("\n[shell] …"), cut it short (a NUL ends what printf writes) or move the
// terminal's cursor, and none may make the line as long as itself. A text of
// the page's goes into the line through quoted_json (base/quoted.h), whose
// quotes and escapes this leaves as they are.
#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// The most of a diagnostic's text one line holds; past it the text is cut
// on a character boundary, and its length said ("… (100000 bytes)").
inline constexpr std::size_t kLogLineBytes = 4096;

// `text` as one line: every control character (C0, DEL, C1) and the line and
// paragraph separators come out as their JSON escapes; the rest stays as it
// is.
std::string log_line(std::string_view text);

// Writes `text`, cut at kLogLineBytes and made one line by log_line, with
// its line feed, to standard error in one write, so that lines of threads
// writing at once never mix.
void write_log_line(std::string_view text);

}  // namespace zv
