/*
 * Cuts byte ranges of a text around fixed ranges that must stay as they are. cut_around does the
 * cutting; cut_matches applies it to found matches, and pieces_of to a single value whose fixed
 * ranges it finds itself through placeholder_regex. The lookups are binary searches, so fixed
 * ranges must come sorted and apart.
 */
#include "services/privacy_filter/placeholder_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace zv::services::privacy_filter::placeholder_text {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// [start, end) of `text` less the blanks at its ends, added when anything
// is left.
void add_piece(std::string_view text, size_t start, size_t end, std::vector<Range>& out) {
  while (start < end && is_blank(text[start])) ++start;
  while (end > start && is_blank(text[end - 1])) --end;
  if (start < end) out.emplace_back(start, end);
}

// The first of `fixed` that ends after `at`.
std::span<const Range>::iterator first_ending_after(std::span<const Range> fixed, size_t at) {
  // Sorted ranges that lie apart have ascending ends too, so the search can go by end; one ending
  // exactly at `at` is passed over.
  return std::upper_bound(fixed.begin(), fixed.end(), at, [](size_t p, const Range& r) { return p < r.second; });
}

}  // namespace

const Regex& placeholder_regex() {
  static const Regex re = [] {
    // Compiled with PCRE2_UCP, so \d takes any script's decimal digits: "[NAME_07]" matches,
    // "[NAME_7]" does not.
    auto compiled = Regex::compile(R"re(\[[A-Z][A-Z0-9_]*_\d{2,}\])re");
    if (!compiled) {
      std::fputs("placeholder regex compile\n", stderr);
      std::abort();
    }
    return std::move(*compiled);
  }();
  return re;
}

void cut_around(std::string_view text, size_t start, size_t end, std::span<const Range> fixed,
                std::vector<Range>& out) {
  auto it = first_ending_after(fixed, start);
  size_t from = start;
  for (; it != fixed.end() && it->first < end; ++it) {
    if (it->first > from) add_piece(text, from, it->first, out);
    // For [0, 20) and a fixed [5, 12) the pieces are [0, 5) and [12, 20).
    from = std::max(from, it->second);
  }
  if (from < end) add_piece(text, from, end, out);
}

std::vector<scrub::FoundMatch> cut_matches(std::string_view text, std::vector<scrub::FoundMatch> matches,
                                           std::span<const Range> fixed) {
  if (fixed.empty()) return matches;
  std::vector<scrub::FoundMatch> out;
  out.reserve(matches.size());
  std::vector<Range> pieces;
  for (const auto& m : matches) {
    auto near = first_ending_after(fixed, m.start);
    if (near == fixed.end() || near->first >= m.end()) {
      out.push_back(m);
      continue;
    }
    pieces.clear();
    cut_around(text, m.start, m.end(), fixed, pieces);
    // A match wholly covered by fixed ranges yields no piece and drops out.
    for (auto [s, e] : pieces) out.push_back({s, static_cast<uint32_t>(e - s), m.source});
  }
  return out;
}

bool overlaps_any(std::span<const Range> ranges, size_t start, size_t end) {
  // SIZE_MAX puts `it` past a range beginning at `start` itself, so the one before it is the last
  // that could reach over `start`.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), Range{start, SIZE_MAX});
  if (it != ranges.begin() && std::prev(it)->second > start) return true;
  return it != ranges.end() && it->first < end;
}

void pieces_of(std::string_view value, std::vector<std::string_view>& out) {
  if (value.find('[') == std::string_view::npos) {
    out.push_back(value);
    return;
  }
  std::vector<Range> found;
  auto scanned = placeholder_regex().for_each_match(
      value, [&](const RegexMatch& m) { found.emplace_back(m.start, m.end); });
  if (!scanned) {
    out.push_back(value);
    return;
  }
  std::vector<Range> pieces;
  cut_around(value, 0, value.size(), found, pieces);
  // The pieces are views into the caller's buffer, which must outlive `out`.
  for (auto [s, e] : pieces) out.push_back(value.substr(s, e - s));
}

}  // namespace zv::services::privacy_filter::placeholder_text
