#include "services/privacy_filter/addresses.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/utf8.h"
#include "services/privacy_filter/connections.h"
#include "services/privacy_filter/regex.h"

namespace zv::services::privacy_filter::addresses {

namespace {

constexpr size_t kNone = std::string_view::npos;
// "{0,31}" after the scheme's first letter.
constexpr size_t kLongestScheme = 32;

// A set of bytes, each looked up in one step.
struct ByteSet {
  std::array<bool, 256> in{};
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) in[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};

#define ZV_BLANKS " \t\n\r\f\v"
constexpr ByteSet kBlank{ZV_BLANKS};
// Where an address's authority ends (readers split its user part and
// password from its host at the last '@' before there), and, in one without
// an '@', where a user part ends and a password.
constexpr ByteSet kAuthorityEnd{"/?#" ZV_BLANKS};
constexpr ByteSet kUserEnd{":/@" ZV_BLANKS};
constexpr ByteSet kPasswordEnd{"@" ZV_BLANKS};
// Where the path or query begins after the host, and where each of their
// parts ends.
constexpr ByteSet kPathStart{"/?#"};
constexpr ByteSet kPartEnd{"/?#&=;"};
// What ends a sentence or closes a bracket after an address, and is no part
// of it.
constexpr ByteSet kClosing{".,;:!?'\")]}>"};
// The bytes a token may hold beside letters and digits.
constexpr ByteSet kTokenPunctuation{"-_.~+:="};
#undef ZV_BLANKS

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_ascii_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_byte(char c) { return is_ascii_alnum(c) || c == '+' || c == '.' || c == '-'; }

// The first place from `from` on whose byte is in `set`, or kNone.
size_t find_in(std::string_view s, const ByteSet& set, size_t from) {
  for (size_t p = from; p < s.size(); ++p)
    if (set(s[p])) return p;
  return kNone;
}

std::string_view without_closing(std::string_view s) {
  while (!s.empty() && kClosing(s.back())) s.remove_suffix(1);
  return s;
}

// `s` with its %XX escapes decoded, when it has one and the result is UTF-8
// (a password typed elsewhere is typed as it reads: p%40ss is p@ss).
std::optional<std::string> percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  bool decoded = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
      decoded = true;
    } else {
      out.push_back(s[i]);
    }
  }
  if (!decoded || !utf8::is_valid(out) || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// The first place from `from` on whose byte is in the set, or the end.
// The places asked for only grow, and an answer serves every later place up
// to it: each byte is read once, however many addresses share a stretch of
// text ("https://a:https://a:...").
class NextStop {
 public:
  NextStop(std::string_view text, const ByteSet& stops) : text_(text), stops_(stops) {}
  size_t from(size_t at) {
    // No stop lies between the last place asked and its answer.
    if (found_ != kNone && at >= asked_ && at <= found_) return found_;
    size_t p = find_in(text_, stops_, at);
    asked_ = at;
    found_ = p == kNone ? text_.size() : p;
    return found_;
  }

 private:
  std::string_view text_;
  const ByteSet& stops_;
  size_t asked_ = kNone;
  size_t found_ = kNone;
};

// Letters and digits, and the bytes a key may hold beside them.
constexpr ByteSet kAlnum{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"};
constexpr ByteSet kBase64Url{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"};
constexpr ByteSet kAlnumUnderscore{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"};
constexpr ByteSet kUpperDigits{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"};
constexpr ByteSet kAlnumDash{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-"};

// A key's maker's prefix, and what must follow it, as the key rows and the
// makers write them.
struct KeyPrefix {
  std::string_view prefix;
  size_t shortest_rest;
  size_t longest_rest;
  const ByteSet& rest;
};
const KeyPrefix kKeyPrefixes[] = {
    {"sk-ant-", 20, kNone, kBase64Url},
    {"sk-proj-", 20, kNone, kBase64Url},
    {"sk-", 20, kNone, kAlnum},
    {"ghp_", 36, kNone, kAlnum},
    {"gho_", 36, kNone, kAlnum},
    {"ghu_", 36, kNone, kAlnum},
    {"ghs_", 36, kNone, kAlnum},
    {"ghr_", 36, kNone, kAlnum},
    {"github_pat_", 22, kNone, kAlnumUnderscore},
    {"glpat-", 20, kNone, kBase64Url},
    {"xoxa-", 10, kNone, kAlnumDash},
    {"xoxb-", 10, kNone, kAlnumDash},
    {"xoxe-", 10, kNone, kAlnumDash},
    {"xoxp-", 10, kNone, kAlnumDash},
    {"xoxr-", 10, kNone, kAlnumDash},
    {"xoxs-", 10, kNone, kAlnumDash},
    {"AKIA", 16, 16, kUpperDigits},
    {"ASIA", 16, 16, kUpperDigits},
};

bool all_in(std::string_view s, const ByteSet& set) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return set(c); });
}

bool has_digit(std::string_view s) { return std::any_of(s.begin(), s.end(), is_ascii_digit); }

// Whether every letter and digit of `s` is a hex digit, of either case: a
// hash, a UUID, a commit, an object id.
bool hex_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return !is_ascii_alnum(c) || is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
  });
}

bool has_key_prefix(std::string_view part) {
  for (const KeyPrefix& k : kKeyPrefixes) {
    if (!part.starts_with(k.prefix)) continue;
    std::string_view rest = part.substr(k.prefix.size());
    if (rest.size() < k.shortest_rest || rest.size() > k.longest_rest || !all_in(rest, k.rest)) continue;
    // Slack's keys hold the numeric ids of their team and user.
    if (k.prefix.starts_with("xox") && !has_digit(rest)) continue;
    return true;
  }
  return false;
}

// A signed web token: three base64url parts, the first two JSON objects.
bool web_token(std::string_view part) {
  size_t dot1 = part.find('.');
  size_t dot2 = dot1 == kNone ? kNone : part.find('.', dot1 + 1);
  if (dot2 == kNone || part.find('.', dot2 + 1) != kNone) return false;
  std::string_view head = part.substr(0, dot1);
  std::string_view body = part.substr(dot1 + 1, dot2 - dot1 - 1);
  std::string_view signature = part.substr(dot2 + 1);
  return head.starts_with("eyJ") && body.starts_with("eyJ") && !signature.empty() && all_in(head, kBase64Url) &&
         all_in(body, kBase64Url) && all_in(signature, kBase64Url);
}

// The key of a bot API's token "<id>:<key>", or empty.
std::string_view token_key(std::string_view token) {
  size_t id = 0;
  while (id < token.size() && is_ascii_digit(token[id])) ++id;
  if (id == 0 || id >= token.size() || token[id] != ':') return {};
  std::string_view key = token.substr(id + 1);
  if (key.size() < 20 || !all_in(key, kBase64Url) || hex_only(key)) return {};
  return key;
}

// The key of a bot API's "bot<id>:<key>", or empty.
std::string_view bot_key(std::string_view part) {
  return part.starts_with("bot") ? token_key(part.substr(3)) : std::string_view{};
}

// A random key without a prefix: 20 characters or more of letters, digits and
// - _ . ~ + : =, upper and lower case letters and digits among them, that
// change between lower case, upper case and digits at least once in every
// three neighbouring letters and digits. A name in camel case with a year
// ("Annual-Report-Q3-2024", "GettingStarted2024Guide") changes once a word.
bool random_key(std::string_view part) {
  if (part.size() < 20) return false;
  bool upper = false, lower = false, digit = false;
  size_t letters_and_digits = 0;
  size_t switches = 0;
  int last = -1;
  for (char c : part) {
    if (!is_ascii_alnum(c)) {
      if (!kTokenPunctuation(c)) return false;
      last = -1;
      continue;
    }
    int kind = is_ascii_digit(c) ? 0 : c >= 'a' ? 1 : 2;
    digit |= kind == 0;
    lower |= kind == 1;
    upper |= kind == 2;
    if (last >= 0 && kind != last) ++switches;
    last = kind;
    ++letters_and_digits;
  }
  return upper && lower && digit && switches * 3 >= letters_and_digits;
}

// Whether a part of an address's path or query is a key: never a hash or a
// UUID (hex digits only, of either case, with dashes or not), as no row takes
// one written bare for a secret; one that begins with a key maker's prefix, a
// signed web token, a bot API's "bot<id>:<key>", or a random key.
bool path_token(std::string_view part) {
  if (part.size() < 16 || hex_only(part)) return false;
  return has_key_prefix(part) || web_token(part) || !bot_key(part).empty() || random_key(part);
}

// The tokens among the parts of an address's path and query: `rest` begins
// at its host.
void token_parts(std::string_view rest, std::vector<std::string_view>& out) {
  size_t part = find_in(rest, kPathStart, 0);
  while (part != kNone) {
    size_t next = find_in(rest, kPartEnd, part + 1);
    std::string_view piece =
        without_closing(rest.substr(part + 1, next == kNone ? kNone : next - part - 1));
    if (path_token(piece)) {
      out.push_back(piece);
      // A bot's token is typed without its word too, and its key without
      // its id.
      if (std::string_view key = bot_key(piece); !key.empty()) {
        out.push_back(piece.substr(3));
        out.push_back(key);
      }
    }
    part = next;
  }
}

// A key whose value is a secret: a password (a connection string's
// "Password=" or "PWD=", a query's "password=") or an address's signature
// ("sig=", "signature=" in a query).
enum class KeyKind { kNone, kPassword, kSignature };

struct KeyBefore {
  KeyKind kind = KeyKind::kNone;
  // A query's key ('?' or '&' right before it): its value ends at the next
  // parameter and may be %-escaped.
  bool in_query = false;
  // Blanks alone part it from what comes before (host=db password=...): its
  // value ends at a blank too.
  bool after_blank = false;
};

bool is_line_blank(char c) { return c == ' ' || c == '\t'; }

// The key whose '=' is at `eq` in `s`, in any case, with blanks around it as
// connection strings allow. It begins `s`, or follows a blank or one of
// ? & ;, so a longer name that ends in one ("DB_PASSWORD", "X-Amz-Signature")
// is none.
KeyBefore key_before(std::string_view s, size_t eq) {
  constexpr size_t kLongestKey = 9;  // "signature"
  size_t end = eq;
  while (end > 0 && is_line_blank(s[end - 1])) --end;
  size_t start = end;
  while (start > 0 && end - start <= kLongestKey && is_ascii_letter(s[start - 1])) --start;
  std::string_view word = s.substr(start, end - start);
  auto is = [&](std::string_view name) {
    return std::ranges::equal(word, name, [](char a, char b) { return (a | 0x20) == b; });
  };
  KeyKind kind = is("password") || is("pwd") ? KeyKind::kPassword
                 : is("sig") || is("signature") ? KeyKind::kSignature
                                                : KeyKind::kNone;
  if (kind == KeyKind::kNone) return {};
  size_t before = start;
  while (before > 0 && is_line_blank(s[before - 1])) --before;
  bool blank = before < start;
  KeyBefore key{kind, false, false};
  if (before > 0) {
    char c = s[before - 1];
    bool setting_start = c == ';' || c == '\n' || c == '\r';
    if ((c == '?' || c == '&') && !blank) key.in_query = true;
    else if (!setting_start && blank) key.after_blank = true;
    else if (!setting_start) return {};
  }
  // Only an address's query signs it.
  if (kind == KeyKind::kSignature && !key.in_query) return {};
  return key;
}

constexpr ByteSet kQueryValueEnd{"&#;" " \t\n\r\f\v"};
constexpr ByteSet kSettingEnd{";\n\r"};
constexpr ByteSet kSettingOrBlankEnd{"; \t\n\r\f\v"};

// The secrets written after keys in `s`, as their readers take them: a
// password after "password=", "pwd=" (a connection string's, ADO.NET's or
// ODBC's, a JDBC address's, a query's), and the signature of a signed
// address ("sig=", "signature=") when it is 16 characters or more and not
// hex digits only. A query's value ends at the next parameter and its
// %-decoded form is one too; a connection string's at ';' or the line's
// end, blanks around it left out, or between quotes or ODBC's braces (a
// doubled closing one read once, the form kept in `owned`). Each '=' and
// each value is read once.
void keyed_secrets(std::string_view s, std::deque<std::string>& owned, std::vector<std::string_view>& out) {
  // From where on no closing quote or brace of each kind is left.
  size_t unclosed[3] = {kNone, kNone, kNone};
  for (size_t eq = s.find('='); eq != kNone; eq = s.find('=', eq + 1)) {
    KeyBefore key = key_before(s, eq);
    if (key.kind == KeyKind::kNone) continue;
    if (key.in_query) {
      size_t end = find_in(s, kQueryValueEnd, eq + 1);
      if (end == kNone) end = s.size();
      std::string_view v = s.substr(eq + 1, end - eq - 1);
      eq = end - 1;
      if (v.empty() || (key.kind == KeyKind::kSignature && (v.size() < 16 || hex_only(v)))) continue;
      out.push_back(v);
      if (auto decoded = percent_decoded(v)) out.push_back(owned.emplace_back(std::move(*decoded)));
      continue;
    }
    size_t from = eq + 1;
    while (from < s.size() && is_line_blank(s[from])) ++from;
    if (from < s.size() && (s[from] == '{' || s[from] == '\'' || s[from] == '"')) {
      char close = s[from] == '{' ? '}' : s[from];
      size_t kind = close == '}' ? 0 : close == '\'' ? 1 : 2;
      std::string read;
      size_t at = from + 1;
      bool doubled = false;
      for (;;) {
        size_t next = at < unclosed[kind] ? s.find(close, at) : kNone;
        if (next == kNone) {
          unclosed[kind] = std::min(unclosed[kind], at);
          at = kNone;
          break;
        }
        read.append(s.substr(at, next - at));
        if (next + 1 < s.size() && s[next + 1] == close) {
          read.push_back(close);
          doubled = true;
          at = next + 2;
          continue;
        }
        at = next;
        break;
      }
      if (at != kNone) {
        std::string_view v = s.substr(from + 1, at - from - 1);
        eq = at;
        if (v.empty()) continue;
        out.push_back(v);
        if (doubled) out.push_back(owned.emplace_back(std::move(read)));
        continue;
      }
      // A quote never closed is no quoting: the value reads on as written.
    }
    size_t end = find_in(s, key.after_blank ? kSettingOrBlankEnd : kSettingEnd, from);
    if (end == kNone) end = s.size();
    std::string_view v = s.substr(from, end - from);
    while (!v.empty() && is_line_blank(v.back())) v.remove_suffix(1);
    eq = end - 1;
    if (!v.empty()) out.push_back(v);
  }
}

// Where the scheme of the "://" at `at` begins, as the address row reads it:
// the first letter within the 32 bytes before it that begins a word and is
// followed by scheme bytes only (kNone when there is none).
size_t scheme_start(std::string_view text, size_t at) {
  size_t first = at >= kLongestScheme ? at - kLongestScheme : 0;
  size_t run = at;
  while (run > first && is_scheme_byte(text[run - 1])) --run;
  for (size_t s = run; s < at; ++s) {
    if (!is_ascii_letter(text[s])) continue;
    if (s == 0) return s;
    char before = text[s - 1];
    if (is_ascii_alnum(before) || before == '_') continue;
    if (static_cast<unsigned char>(before) < 0x80) return s;
    // A Latin letter before it goes on with the word; a letter of another
    // script, or anything else, ends one.
    uint32_t cp = 0;
    size_t back = s - 1;
    while (back > 0 && s - back < 4 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    bool latin = utf8::decode_at(text, back, cp) == s - back && is_letter_or_digit(static_cast<char32_t>(cp)) &&
                 (cp < 0x0250 || (cp >= 0x1E00 && cp <= 0x1EFF));
    if (!latin) return s;
  }
  return kNone;
}

// An address read up to its end: the first white space after its "://".
struct AddressEnd {
  size_t end = 0;
  // Whether a secret may stand in it: an '@' (a password ends there), a
  // run of bytes long enough to be a token, or a password's or signature's
  // key.
  bool may_hold_secret = false;
};

// Reads from `from` to the first white space (or the end of `text`).
AddressEnd address_end(std::string_view text, size_t from) {
  constexpr size_t kShortestToken = 16;
  AddressEnd a;
  size_t run = 0;
  for (size_t p = from; p < text.size();) {
    char c = text[p];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (kBlank(c)) {
        a.end = p;
        return a;
      }
      run = is_ascii_alnum(c) || kTokenPunctuation(c) ? run + 1 : 0;
      if (run >= kShortestToken || c == '@' || (c == '=' && key_before(text, p).kind != KeyKind::kNone))
        a.may_hold_secret = true;
      ++p;
      continue;
    }
    run = 0;
    uint32_t cp = 0;
    size_t n = utf8::decode_at(text, p, cp);
    if (n == 0) {
      ++p;
      continue;
    }
    if (utf8::is_white_space(static_cast<char32_t>(cp))) {
      a.end = p;
      return a;
    }
    p += n;
  }
  a.end = text.size();
  return a;
}

}  // namespace

bool token_shaped(std::string_view part) {
  if (part.size() < 16) return false;
  int switches = 0;
  int last = -1;
  for (char c : part) {
    if (!is_ascii_alnum(c)) {
      if (!kTokenPunctuation(c)) return false;
      continue;
    }
    int kind = c >= '0' && c <= '9' ? 0 : c >= 'a' ? 1 : 2;
    if (last >= 0 && kind != last) ++switches;
    last = kind;
  }
  return switches >= 4;
}

void secrets_in(std::string_view value, std::deque<std::string>& owned, std::vector<std::string_view>& out) {
  // A bot's token caught alone is typed without its id too.
  if (std::string_view key = token_key(value); !key.empty()) out.push_back(key);
  NextStop user_stop(value, kUserEnd);
  NextStop password_stop(value, kPasswordEnd);
  NextStop blank(value, kBlank);
  // The parts before here were read as parts of an earlier address's path.
  size_t parts_read = 0;
  for (size_t at = value.find("://"); at != kNone; at = value.find("://", at + 3)) {
    if (at == 0 || !is_scheme_byte(value[at - 1])) continue;
    size_t user_start = at + 3;
    size_t host = user_start;
    std::string_view user;
    std::string_view password;
    // Each authority ends before the next "://", so each byte is read here
    // once.
    size_t authority_end = find_in(value, kAuthorityEnd, user_start);
    if (authority_end == kNone) authority_end = value.size();
    size_t last_at = authority_end;
    while (last_at > user_start && value[last_at - 1] != '@') --last_at;
    if (last_at > user_start) {
      // The user part runs to the first ':' before the host's '@', and the
      // password from there: either may hold an '@' of its own.
      std::string_view user_info = value.substr(user_start, last_at - 1 - user_start);
      size_t colon = user_info.find(':');
      user = user_info.substr(0, colon);
      if (colon != kNone) password = user_info.substr(colon + 1);
      host = last_at;
    } else {
      // No '@' before the path: a password may still hold a '/' before it.
      size_t user_end = user_stop.from(user_start);
      if (user_end < value.size() && value[user_end] == ':') {
        size_t pass_end = password_stop.from(user_end + 1);
        if (pass_end < value.size() && value[pass_end] == '@') {
          user = value.substr(user_start, user_end - user_start);
          password = value.substr(user_end + 1, pass_end - user_end - 1);
          host = pass_end + 1;
        }
      }
    }
    if (!password.empty()) {
      out.push_back(password);
      if (auto decoded = percent_decoded(password)) out.push_back(owned.emplace_back(std::move(*decoded)));
    }
    if (token_shaped(user)) out.push_back(user);
    if (host < parts_read) continue;
    size_t rest_end = blank.from(host);
    token_parts(value.substr(host, rest_end - host), out);
    parts_read = rest_end;
  }
  keyed_secrets(value, owned, out);
  connections::passwords_in(value, out);
}

void token_addresses(std::string_view text, std::vector<std::pair<size_t, size_t>>& out) {
  std::deque<std::string> owned;
  std::vector<std::string_view> found;
  // A "://" within an address already read belongs to it.
  size_t read = 0;
  for (size_t at = text.find("://"); at != kNone; at = text.find("://", std::max(at + 3, read))) {
    if (at < read) continue;
    size_t start = scheme_start(text, at);
    if (start == kNone) continue;
    AddressEnd end = address_end(text, at + 3);
    read = end.end;
    std::string_view address = without_closing(text.substr(start, end.end - start));
    if (!end.may_hold_secret || address.size() <= at + 3 - start) continue;
    owned.clear();
    found.clear();
    secrets_in(address, owned, found);
    if (!found.empty()) out.emplace_back(start, start + address.size());
  }
}

void secret_addresses(std::string_view text, std::vector<std::pair<size_t, size_t>>& out) {
  std::vector<std::pair<size_t, size_t>> found;
  token_addresses(text, found);
  size_t addresses = found.size();
  connections::connection_strings(text, found);
  std::inplace_merge(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(addresses), found.end());
  const size_t before = out.size();
  for (auto [start, end] : found) {
    if (out.size() > before && start < out.back().second) {
      out.back().second = std::max(out.back().second, end);
      continue;
    }
    out.emplace_back(start, end);
  }
}

}  // namespace zv::services::privacy_filter::addresses
