/*
 * Bounds texts by bytes, lines and item counts, keeping no state between calls. Both prose
 * clippers find line breaks through break_at, and both take their mark's length off the byte limit
 * before cutting, so the marked result still fits. The two checks only measure and report, while
 * the fitted overloads work on their own copy of a dialog's options and return it cut to the
 * limits.
 */
#include "shell/page_text.h"

#include "base/utf8.h"

namespace zv::shell::page_text {

namespace {

// Bytes of the mandatory line break `s` starts with at `i`, or 0.
std::size_t break_at(std::string_view s, std::size_t i) {
  // Plain char may be signed; without the cast a byte such as 0xC2 could compare as negative and
  // never match.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  // The length test comes first, so a sequence cut off at the end of the text is no break and
  // nothing past the end is read.
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto last = static_cast<unsigned char>(s[i + 2]);
    if (last == 0xA8 || last == 0xA9) return 3;
  }
  return 0;
}

struct Lines {
  std::size_t count = 1;
  // Where the line after `keep` lines starts (its break included), or npos.
  std::size_t end_of_kept = std::string_view::npos;
};

// The count is one more than the breaks: an empty text has one line, "a\n" has two. With `keep`
// 39, end_of_kept is the offset of the 39th break.
Lines count_lines(std::string_view s, std::size_t keep) {
  Lines out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = break_at(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (out.count == keep) out.end_of_kept = i;
    ++out.count;
    i += n;
  }
  return out;
}

std::string size_mark(std::size_t bytes) { return "\u2026 (" + std::to_string(bytes) + " bytes)"; }

std::string hard_clipped(std::string_view text, std::size_t max_bytes) {
  return std::string(utf8::prefix_on_boundary(text, max_bytes));
}

}  // namespace

std::string clipped_message(std::string_view text) {
  Lines lines = count_lines(text, kMessageLines - 1);
  if (text.size() <= kMessageBytes && lines.count <= kMessageLines) return std::string(text);
  const std::string mark = "\n\u2026 (clipped: " + std::to_string(text.size()) + " bytes, " +
                           std::to_string(lines.count) + (lines.count == 1 ? " line)" : " lines)");
  // At most 39 lines are kept, as the mark's own line makes the 40th. With fewer than 39 breaks
  // the offset is npos, substr takes the whole text, and only the byte limit cuts.
  std::string_view kept = text.substr(0, lines.end_of_kept);
  std::string out(utf8::prefix_on_boundary(kept, kMessageBytes - mark.size()));
  return out + mark;
}

std::string clipped_title(std::string_view text) {
  std::string out;
  if (text.size() <= kTitleBytes) {
    out = text;
  } else {
    // For 10485760 bytes the mark takes 20 bytes (the ellipsis alone is three), which leaves 180
    // for the text.
    const std::string mark = size_mark(text.size());
    out = std::string(utf8::prefix_on_boundary(text, kTitleBytes - mark.size())) + mark;
  }
  // On one line; a break cut in two by the clip is no longer one.
  std::string line;
  for (std::size_t i = 0; i < out.size();) {
    std::size_t n = break_at(out, i);
    if (n == 0) {
      line += out[i++];
      continue;
    }
    line += ' ';
    i += n;
  }
  return line;
}

Status check_name(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return {};
  return fail("a text of " + std::to_string(text.size()) + " bytes, expected at most " + std::to_string(max_bytes) +
              " bytes");
}

Status check_count(std::size_t count, std::size_t max, std::string_view what) {
  if (count <= max) return {};
  return fail(std::to_string(count) + " " + std::string(what) + ", expected at most " + std::to_string(max));
}

MessageDialogOptions fitted(MessageDialogOptions o) {
  o.title = clipped_title(o.title);
  o.text = clipped_message(o.text);
  o.ok_label = hard_clipped(o.ok_label, kLabelBytes);
  o.cancel_label = hard_clipped(o.cancel_label, kLabelBytes);
  return o;
}

SaveDialogOptions fitted(SaveDialogOptions o) {
  o.title = clipped_title(o.title);
  o.default_file_name = hard_clipped(o.default_file_name, kFileNameBytes);
  // Without the size test, resize would pad a shorter list with empty filters.
  if (o.filters.size() > kFilters) o.filters.resize(kFilters);
  for (auto& [name, patterns] : o.filters) {
    name = hard_clipped(name, kLabelBytes);
    if (patterns.size() > kPatternsPerFilter) patterns.resize(kPatternsPerFilter);
    for (auto& p : patterns) p = hard_clipped(p, kPatternBytes);
  }
  return o;
}

}  // namespace zv::shell::page_text
