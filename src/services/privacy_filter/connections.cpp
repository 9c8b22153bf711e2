#include "services/privacy_filter/connections.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zv::services::privacy_filter::connections {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_opening(char c) { return std::string_view("\"'`([{<").find(c) != kNone; }
bool is_closing(char c) { return std::string_view(".,;:!?'\")]}>").find(c) != kNone; }
bool is_host_byte(char c) { return is_letter(c) || is_digit(c) || c == '.' || c == '-' || c == '_'; }

// The word an '@' stands in, and what a connection string's reader looks
// for in it before that '@': its first ':' and its first '/', each with the
// last '=' before it, and its first "://". Kept for the word as the text
// is read on, so each byte is read once.
struct Word {
  size_t start = 0;
  size_t read = 0;  // the bytes before here are counted in
  size_t colon = kNone, eq_before_colon = kNone;
  size_t slash = kNone, eq_before_slash = kNone;
  size_t scheme = kNone;
  size_t last_eq = kNone;

  void read_to(std::string_view text, size_t at) {
    for (; read < at; ++read) {
      char c = text[read];
      if (is_blank(c)) {
        *this = Word{read + 1, read + 1};
        continue;
      }
      if (c == '=') last_eq = read;
      if (c == ':' && colon == kNone) {
        colon = read;
        eq_before_colon = last_eq;
      }
      if (c == ':' && scheme == kNone && text.substr(read, 3) == "://") scheme = read;
      if (c == '/' && slash == kNone) {
        slash = read;
        eq_before_slash = last_eq;
      }
    }
  }

  // Where a string begins whose user ends after the '=' at `eq` (kNone:
  // none): after that '=', and after opening quotes and brackets.
  size_t begin(std::string_view text, size_t eq) const {
    size_t s = eq == kNone ? start : eq + 1;
    while (s < read && is_opening(text[s])) ++s;
    return s;
  }
};

// A connection string found at an '@': where it begins, where its required
// part ends, and its password.
struct Found {
  size_t start = 0;
  size_t shortest_end = 0;
  std::string_view password;
};

// Go's "user:password@net(address)/": the end of "/" after the address, or
// kNone.
size_t go_address_end(std::string_view text, size_t at) {
  static constexpr std::array<std::string_view, 4> kNets = {"tcp", "tcp4", "tcp6", "unix"};
  size_t p = at + 1;
  size_t net_end = p;
  while (net_end < text.size() && net_end - p <= 4 && (is_letter(text[net_end]) || is_digit(text[net_end]))) ++net_end;
  std::string_view net = text.substr(p, net_end - p);
  if (std::find(kNets.begin(), kNets.end(), net) == kNets.end()) return kNone;
  if (net_end >= text.size() || text[net_end] != '(') return kNone;
  size_t close = net_end + 1;
  while (close < text.size() && text[close] != ')' && text[close] != '(' && text[close] != '@' && !is_blank(text[close]))
    ++close;
  if (close == net_end + 1 || close + 1 >= text.size() || text[close] != ')' || text[close + 1] != '/') return kNone;
  return close + 2;
}

std::optional<Found> go_dsn(std::string_view text, size_t at, const Word& w) {
  if (w.colon == kNone || w.colon >= at || (w.scheme != kNone && w.scheme < at)) return std::nullopt;
  size_t end = go_address_end(text, at);
  if (end == kNone) return std::nullopt;
  size_t start = w.begin(text, w.eq_before_colon);
  if (start > w.colon || w.colon + 1 >= at) return std::nullopt;
  return Found{start, end, text.substr(w.colon + 1, at - w.colon - 1)};
}

// Oracle's easy-connect part after the '@': "host:port..." or
// "//host[:port]/service"; the end of what it requires, or kNone.
size_t easy_connect_end(std::string_view text, size_t at) {
  size_t p = at + 1;
  bool slashes = text.substr(p, 2) == "//";
  if (slashes) p += 2;
  size_t host = p;
  while (p < text.size() && is_host_byte(text[p])) ++p;
  if (p == host) return kNone;
  if (p < text.size() && text[p] == ':') {
    size_t port = ++p;
    while (p < text.size() && is_digit(text[p])) ++p;
    if (p > port) return p;
    return kNone;
  }
  if (slashes && p + 1 < text.size() && text[p] == '/' && is_host_byte(text[p + 1])) return p + 2;
  return kNone;
}

// The user of "jdbc:oracle:<driver>:" at `s`, or kNone.
size_t after_jdbc_prefix(std::string_view text, size_t s) {
  auto lower_is = [&](size_t from, std::string_view word) {
    if (text.size() - from < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if ((text[from + i] | 0x20) != word[i]) return false;
    return true;
  };
  if (s > text.size() || !lower_is(s, "jdbc:oracle:")) return kNone;
  constexpr size_t kLongestDriver = 8;  // thin, oci, oci8, kprb
  size_t p = s + 12;
  size_t driver = p;
  while (p < text.size() && p - driver <= kLongestDriver && (is_letter(text[p]) || is_digit(text[p]))) ++p;
  return p > driver && p < text.size() && text[p] == ':' ? p + 1 : kNone;
}

std::optional<Found> oracle(std::string_view text, size_t at, const Word& w) {
  if (w.slash == kNone || w.slash >= at || (w.scheme != kNone && w.scheme < at)) return std::nullopt;
  size_t start = w.begin(text, w.eq_before_slash);
  size_t user = after_jdbc_prefix(text, start);
  size_t end = kNone;
  if (user != kNone) {
    // A thin address names what it connects to in any of its forms.
    if (at + 1 < text.size() && !is_blank(text[at + 1])) end = at + 2;
  } else {
    user = start;
    end = easy_connect_end(text, at);
  }
  // A user is an identifier, of 128 bytes at most as Oracle allows.
  constexpr size_t kLongestUser = 128;
  if (end == kNone || user >= w.slash || w.slash - user > kLongestUser || !is_letter(text[user])) return std::nullopt;
  for (size_t p = user; p < w.slash; ++p) {
    char c = text[p];
    if (!is_letter(c) && !is_digit(c) && c != '_' && c != '$' && c != '#') return std::nullopt;
  }
  std::string_view password = text.substr(w.slash + 1, at - w.slash - 1);
  if (!password.empty() && password.front() == '"') {
    // Quoted, it may hold an '@': it ends at its closing quote.
    if (password.size() < 3 || password.back() != '"') return std::nullopt;
    password = password.substr(1, password.size() - 2);
  }
  if (password.empty()) return std::nullopt;
  return Found{start, end, password};
}

// Where a string read up to `end` ends without the punctuation after it
// that ends a sentence or closes a bracket: a ')' that closes one of its own
// '(' (an Oracle descriptor's) stays.
size_t without_closing(std::string_view text, size_t start, size_t shortest_end, size_t end) {
  long open = 0;
  for (size_t p = start; p < end; ++p) open += text[p] == '(' ? 1 : text[p] == ')' ? -1 : 0;
  while (end > shortest_end && is_closing(text[end - 1])) {
    if (text[end - 1] == ')' && open >= 0) break;
    if (text[end - 1] == ')') ++open;
    --end;
  }
  return end;
}

// Calls `on_found(start, end, password)` for each connection string in
// `text`, by start, apart.
template <class F>
void each_connection(std::string_view text, F&& on_found) {
  Word w;
  size_t taken = 0;
  for (size_t at = text.find('@'); at != kNone; at = text.find('@', at + 1)) {
    if (at < taken) continue;
    w.read_to(text, at);
    std::optional<Found> f = go_dsn(text, at, w);
    if (!f) f = oracle(text, at, w);
    if (!f) continue;
    size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    end = without_closing(text, f->start, f->shortest_end, end);
    on_found(f->start, end, f->password);
    taken = end;
  }
}

}  // namespace

void passwords_in(std::string_view value, std::vector<std::string_view>& out) {
  each_connection(value, [&](size_t, size_t, std::string_view password) { out.push_back(password); });
}

void connection_strings(std::string_view text, std::vector<std::pair<size_t, size_t>>& out) {
  each_connection(text, [&](size_t start, size_t end, std::string_view) { out.emplace_back(start, end); });
}

}  // namespace zv::services::privacy_filter::connections
