#include "services/privacy_filter/literals.h"

#include <algorithm>
#include <deque>

#include "base/utf8.h"
#include "services/privacy_filter/regex.h"

namespace zv::services::privacy_filter {

namespace {

// The break mark: a byte no UTF-8 text holds.
constexpr unsigned char kBreak = 0xFF;

// Whether the character at `pos` is a letter or digit; bytes that are not
// UTF-8 are not.
bool letter_or_digit_at(std::string_view text, size_t pos) {
  uint32_t cp = 0;
  return utf8::decode_at(text, pos, cp) > 0 && is_letter_or_digit(cp);
}

// Whether the character that ends right before `pos` is a letter or digit.
bool letter_or_digit_before(std::string_view text, size_t pos) {
  if (pos == 0) return false;
  size_t at = pos - 1;
  while (at > 0 && pos - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  uint32_t cp = 0;
  return utf8::decode_at(text, at, cp) == pos - at && is_letter_or_digit(cp);
}

// `t` as the automaton reads it: a break mark before each character that is
// not a letter or digit, and one after the end when the last one is.
std::string with_breaks(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 4);
  bool last_word = false;
  for (size_t pos = 0; pos < t.size();) {
    uint32_t cp = 0;
    size_t n = utf8::decode_at(t, pos, cp);
    last_word = is_letter_or_digit(cp);
    if (!last_word) out.push_back(static_cast<char>(kBreak));
    out.append(t.substr(pos, n));
    pos += n;
  }
  if (last_word) out.push_back(static_cast<char>(kBreak));
  return out;
}

}  // namespace

LiteralSet::LiteralSet(const std::vector<std::string_view>& texts) : nodes_(1), lengths_(texts.size(), 0) {
  for (uint32_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty() || !utf8::is_valid(texts[i])) continue;
    std::string t = with_breaks(texts[i]);
    // Stored backwards: a scan from the end of a text then reads, at each
    // place, the longest text that begins there.
    int32_t at = 0;
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
      auto c = static_cast<unsigned char>(*it);
      int32_t to = child(at, c);
      if (to < 0) {
        to = static_cast<int32_t>(nodes_.size());
        Node n;
        n.depth = nodes_[at].depth + 1;
        nodes_.push_back(std::move(n));
        auto& next = nodes_[at].next;
        next.insert(std::upper_bound(next.begin(), next.end(), std::pair{c, INT32_MAX}), {c, to});
      }
      at = to;
    }
    // Two equal texts: the first keeps the place.
    if (nodes_[at].longest < 0) nodes_[at].longest = static_cast<int32_t>(i);
    lengths_[i] = static_cast<uint32_t>(texts[i].size());
  }
  // Breadth first, so that every fail link points at a node already done.
  std::deque<int32_t> queue;
  for (const auto& [c, to] : nodes_[0].next) queue.push_back(to);
  while (!queue.empty()) {
    int32_t at = queue.front();
    queue.pop_front();
    if (nodes_[at].longest < 0) nodes_[at].longest = nodes_[nodes_[at].fail].longest;
    for (const auto& [c, to] : nodes_[at].next) {
      int32_t f = nodes_[at].fail;
      while (f > 0 && child(f, c) < 0) f = nodes_[f].fail;
      int32_t via = child(f, c);
      nodes_[to].fail = via >= 0 && via != to ? via : 0;
      queue.push_back(to);
    }
  }
}

int32_t LiteralSet::child(int32_t state, unsigned char c) const {
  const auto& next = nodes_[state].next;
  auto it = std::lower_bound(next.begin(), next.end(), c, [](const auto& e, unsigned char b) { return e.first < b; });
  return it != next.end() && it->first == c ? it->second : -1;
}

int32_t LiteralSet::step(int32_t state, unsigned char c) const {
  for (;;) {
    int32_t to = child(state, c);
    if (to >= 0) return to;
    if (state == 0) return 0;
    state = nodes_[state].fail;
  }
}

std::vector<LiteralSet::Found> LiteralSet::find(std::string_view text) const {
  std::vector<Found> starts;
  if (empty()) return starts;
  // The end of the text is a break.
  int32_t state = step(0, kBreak);
  for (size_t i = text.size(); i-- > 0;) {
    auto c = static_cast<unsigned char>(text[i]);
    state = step(state, c);
    if ((c & 0xC0) == 0x80) continue;  // within a character: no text begins here
    bool word = letter_or_digit_at(text, i);
    if (!word) state = step(state, kBreak);
    // The longest text beginning here that ends where it stands whole; it
    // stands whole here too unless it begins a run of letters or digits
    // that goes on before it.
    int32_t t = nodes_[state].longest;
    if (t >= 0 && !(word && letter_or_digit_before(text, i)))
      starts.push_back({i, lengths_[t], static_cast<uint32_t>(t)});
  }
  // By start now; taken from the left, each where no earlier one reaches.
  std::reverse(starts.begin(), starts.end());
  std::vector<Found> found;
  size_t furthest = 0;
  for (const auto& f : starts) {
    if (!found.empty() && f.start < furthest) continue;
    furthest = f.start + f.length;
    found.push_back(f);
  }
  return found;
}

}  // namespace zv::services::privacy_filter
