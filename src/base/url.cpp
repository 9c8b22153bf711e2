/*
 * Turns the text of a URL, alone or against a base, into a Url with normalized parts, and writes
 * it back with href. parse strips the input and splits off the scheme; then parse_absolute reads
 * the authority, or parse_relative starts from a copy of the base, and read_tail fills in path,
 * query and fragment. Hosts go through parse_host, which chooses between IPv6, IPv4, domain and
 * opaque forms. A failure at any level is passed up as an empty optional. No state outlives a
 * call: the helpers work on views into strings their callers hold, and the Url owns its copies.
 */
#include "base/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/utf8.h"

namespace zv::url {

namespace {

// These tests compare ASCII ranges and ignore the locale, so the bytes of a multi-byte UTF-8
// character never count as letters or digits.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful when is_hex holds. Setting bit 0x20 folds upper case to lower: 'F' becomes 'f',
// and 'f' - 'a' + 10 is 15.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The comparison is exact, so the scheme must already be in lower case; parse sees to that before
// any other step asks.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// --- IPv4 -----------------------------------------------------------------

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal
// ("0x" prefix); values are saturated far above what any address allows.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // Tested before the octal prefix because both begin with '0'. A bare "0x" leaves no digits and
  // reads as 0; a lone "0" is too short for either prefix and is read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // Once past 2^40 the value is frozen. One step from at most 2^40 stays below 2^45, so a long
    // run of digits cannot wrap round to a small number, and a frozen value still exceeds the
    // largest limit, 2^32.
    v = v > (uint64_t{1} << 40) ? v : v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) { return utf8::split(s, '.'); }

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so `1.2.3.4.` still counts as numeric, while an empty domain does
  // not. back() relies on the split giving at least one part.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // Each part but the last is one byte, and the last fills all bytes that remain. For `127.1`
  // there are two parts, so the limit is 2^24 and the address is 1 + (127 << 24), written as
  // 127.0.0.1.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char out[16];
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", static_cast<unsigned>((address >> 24) & 255),
                static_cast<unsigned>((address >> 16) & 255), static_cast<unsigned>((address >> 8) & 255),
                static_cast<unsigned>(address & 255));
  return std::string(out);
}

// --- IPv6 -----------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> a{};
  // `piece` is the index of the next group to write. `compress`, once set, is the index just after
  // the "::", from which the groups are later moved to the end.
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Gives NUL past the end, which matches none of the characters tested, so looking ahead needs no
  // bounds check.
  auto at = [&](size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  auto eof = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    // The colon after a group is consumed further down, so one seen here is the second of a pair
    // and marks a "::". Only one is allowed, since two would leave the lengths of the gaps
    // ambiguous.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && !eof() && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were really the first decimal part of an embedded IPv4
      // address, so they are read again. The address takes two groups, hence the limit of 6 on the
      // index.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (eof() || !is_digit(at(p))) return std::nullopt;
        while (!eof() && is_digit(at(p))) {
          unsigned n = static_cast<unsigned>(at(p) - '0');
          // A digit after a leading zero is refused: `0` is a valid part, `01` is not.
          if (!v4) v4 = n;
          else if (*v4 == 0) return std::nullopt;
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one group: for `1.2` it goes from 1 to 1 * 0x100 + 2, which is
        // 0x0102. The index moves on after the second and the fourth part.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (!eof() && at(p) == ':') {
      ++p;
      // A single colon must be followed by another group or a second colon, so `1:` fails.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the groups after the gap to the end, last one first. `1::2` arrives with 2 at index 2,
    // piece 3 and compress 2: one swap of a[7] and a[2] gives 1, six zeros, 2.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The group before the gap has already written its own colon, so one more completes the
      // "::"; only a gap at the very start needs both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

// --- domains --------------------------------------------------------------

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool starts_with_ace(std::string_view label) {
  return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

std::optional<std::string> idn2_ascii(const std::string& input, int flags) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(input.c_str(), &out, flags);
  if (rc != IDN2_OK) return std::nullopt;
  // Copied first because the buffer belongs to the library and is released on the next line.
  std::string s(out);
  idn2_free(out);
  return s;
}

// Labels holding a character that transitional processing would rewrite.
bool has_deviation(std::string_view label) {
  // Such a label gets no second try with the transitional table, which would turn `faß` into
  // `fass`, a different name.
  return label.find("\xC3\x9F") != std::string_view::npos       // sharp s
         || label.find("\xCF\x82") != std::string_view::npos    // final sigma
         || label.find("\xE2\x80\x8C") != std::string_view::npos  // zero width non-joiner
         || label.find("\xE2\x80\x8D") != std::string_view::npos;  // zero width joiner
}

std::optional<std::string> label_to_ascii(std::string_view label) {
  // Empty labels pass, so a trailing dot survives the label-by-label conversion.
  if (label.empty()) return std::string();
  if (is_ascii(label) && !starts_with_ace(label)) {
    std::string s(label);
    for (char& c : s) c = lower(c);
    return s;
  }
  std::string in(label);
  if (auto s = idn2_ascii(in, IDN2_NONTRANSITIONAL)) return s;
  // The library also applies the stricter registration rules, which refuse
  // symbols that browsers accept; outside the deviation characters the
  // transitional table maps exactly as the non-transitional one.
  if (!has_deviation(label))
    if (auto s = idn2_ascii(in, IDN2_TRANSITIONAL)) return s;
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool fast = is_ascii(domain);
  // Plain ASCII names need only lower case. One label starting with "xn--" sends the whole name to
  // the library, since its encoded part has to be checked.
  if (fast)
    for (auto label : split_dots(domain)) fast = fast && !starts_with_ace(label);
  if (fast) {
    result = std::string(domain);
    for (char& c : result) c = lower(c);
  } else if (auto whole = idn2_ascii(std::string(domain), IDN2_NONTRANSITIONAL)) {
    result = std::move(*whole);
  } else {
    // Label by label, so that one label the library's stricter rules refuse
    // (a hyphen at its edge, say) does not fail names that browsers accept.
    std::string d(domain);
    // The ideographic, fullwidth and halfwidth full stops also separate labels, and have to become
    // '.' before the split.
    for (std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
      for (size_t at = d.find(dot); at != std::string::npos; at = d.find(dot, at)) d.replace(at, dot.size(), ".");
    }
    bool first = true;
    for (auto label : split_dots(d)) {
      auto a = label_to_ascii(label);
      if (!a) return std::nullopt;
      if (!first) result += '.';
      first = false;
      result += *a;
    }
  }
  if (result.empty()) return std::nullopt;
  // Checked after decoding and conversion, because either can bring in a delimiter: `a%2Fb`
  // arrives here as `a/b` and is refused.
  for (char c : result)
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  return result;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or malformed escape such as `%4` or `%zz` is kept as it stands; in a domain
    // its '%' then fails the forbidden_domain check.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The bytes each part of a URL writes as %XX.
bool c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool query_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
}

std::string percent_encode(std::string_view s, bool (*in_set)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    // None of the sets contains '%', so escapes already in the input stay as they are: `a%20b` is
    // not turned into `a%2520b`.
    if (in_set(b)) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return "[" + serialize_ipv6(*a) + "]";
  }
  // Hosts of other schemes are opaque: no decoding, lower-casing or IPv4 reading, only escaping.
  if (!special) {
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    return percent_encode(input, c0_set);
  }
  // Decoding comes before the domain rules, so `ex%61mple.com` and `example.com` give the same
  // host.
  std::string decoded = percent_decode(input);
  if (!utf8::is_valid(decoded)) decoded = utf8::decode_lossy(decoded);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  // Tested on the converted name, so that digits which only become ASCII through the mapping are
  // still read as an address. A numeric name that is no valid address fails; it does not fall back
  // to a domain.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// --- the rest of a URL ----------------------------------------------------

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // Also the answer for `file`; parse_relative and origin_of use it to turn away schemes without
  // an origin.
  return std::nullopt;
}

bool dot_segment(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot_segment(std::string_view s) {
  // The spellings run from ".." (2 characters) to "%2e%2e" (6), so longer segments are dismissed
  // without a copy.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l(s);
  for (char& c : l) c = lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::vector<std::string> segments_of(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  // Drops the leading slash that read_tail puts before every segment: `/a/b` gives `a` and `b`,
  // and `/` gives one empty segment.
  for (auto seg : utf8::split(path.substr(1), '/')) out.emplace_back(seg);
  return out;
}

// Path, query and fragment from `text` (what follows the host, or a
// relative reference), path segments added to `segments`. `keep_path`:
// the text holds only a query or a fragment, and the path stays.
void read_tail(Url& u, std::string_view text, bool special, std::vector<std::string> segments, bool keep_path) {
  // The fragment is cut off first, since a '?' after the '#' belongs to the fragment and must not
  // start a query.
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    u.fragment = percent_encode(text.substr(hash + 1), fragment_set);
    text = text.substr(0, hash);
  } else {
    u.fragment.reset();
  }
  if (size_t q = text.find('?'); q != std::string_view::npos) {
    u.query = percent_encode(text.substr(q + 1), special ? special_query_set : query_set);
    text = text.substr(0, q);
  } else if (!keep_path) {
    // With `keep_path` the query is left alone, so `#x` against a base keeps the base's query as
    // well as its path.
    u.query.reset();
  }
  if (keep_path) return;
  std::string path(text);
  // Query and fragment are already split off, so backslashes in them are not touched.
  if (special) std::replace(path.begin(), path.end(), '\\', '/');
  bool rooted = !path.empty() && path.front() == '/';
  if (rooted) path.erase(0, 1);
  if (rooted || !path.empty() || special) {
    auto parts = utf8::split(path, '/');
    for (size_t k = 0; k < parts.size(); ++k) {
      bool last = k + 1 == parts.size();
      if (double_dot_segment(parts[k])) {
        if (!segments.empty()) segments.pop_back();
        // A closing dot segment leaves an empty one behind to keep the final slash: `/a/b/..`
        // becomes `/a/`. Going up from the root has no effect.
        if (last) segments.emplace_back();
      } else if (dot_segment(parts[k])) {
        if (last) segments.emplace_back();
      } else {
        segments.push_back(percent_encode(parts[k], path_set));
      }
    }
  }
  u.path.clear();
  for (const auto& seg : segments) u.path += "/" + seg;
  if (u.path.empty() && special) u.path = "/";
}

// Surrounding controls and spaces go, and so do tabs and line breaks anywhere.
std::string strip_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string s;
  s.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  return s;
}

std::optional<Url> parse_absolute(const std::string& scheme, std::string_view rest) {
  bool special = is_special(scheme);
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  auto authority_end = [&](std::string_view r) {
    size_t end = 0;
    while (end < r.size() && !slash(r[end]) && r[end] != '?' && r[end] != '#') ++end;
    return end;
  };
  Url u;
  u.scheme = scheme;
  if (scheme == "file") {
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      rest.remove_prefix(2);
      size_t end = authority_end(rest);
      std::string_view buffer = rest.substr(0, end);
      if (!windows_drive_letter(buffer)) {
        if (!buffer.empty()) {
          auto host = parse_host(buffer, true);
          if (!host) return std::nullopt;
          if (*host != "localhost") u.host = std::move(*host);
        }
        rest.remove_prefix(end);
      }
    }
    read_tail(u, rest, true, {}, false);
    return u;
  }
  // Special schemes accept any number of slashes of either kind, even none, before the host;
  // others need exactly "//" there.
  if (special) {
    while (!rest.empty() && slash(rest[0])) rest.remove_prefix(1);
  } else {
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
  }
  size_t end = authority_end(rest);
  std::string_view authority = rest.substr(0, end);
  // The last '@' ends the user info, so in `a@b@host` the user name is `a@b`, stored as `a%40b`.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    u.username = percent_encode(userinfo.substr(0, colon), userinfo_set);
    if (colon != std::string_view::npos) u.password = percent_encode(userinfo.substr(colon + 1), userinfo_set);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }
  // The host ends at a colon outside brackets; a port of digits may follow.
  size_t colon = std::string_view::npos;
  bool brackets = false;
  for (size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') brackets = true;
    else if (authority[k] == ']') brackets = false;
    else if (authority[k] == ':' && !brackets) {
      colon = k;
      break;
    }
  }
  std::string_view buffer = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (buffer.empty()) return std::nullopt;
    std::string_view digits = authority.substr(colon + 1);
    uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      // Checked after every digit, which also keeps the 32-bit value from overflowing on a long
      // run of digits.
      if (port > 65535) return std::nullopt;
    }
    if (!digits.empty() && default_port(scheme) != port) u.port = static_cast<uint16_t>(port);
  }
  // A special URL without a host fails to parse; another one has an empty
  // host, which is no host to report either.
  if (buffer.empty()) return std::nullopt;
  auto host = parse_host(buffer, special);
  if (!host || host->empty()) return std::nullopt;
  u.host = std::move(*host);
  read_tail(u, rest.substr(end), special, {}, false);
  return u;
}

// A reference without a scheme of its own, read against `base`; only bases
// of the special schemes that have an origin are supported.
std::optional<Url> parse_relative(std::string_view ref, const Url& base) {
  if (!default_port(base.scheme) || base.host.empty()) return std::nullopt;
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  // Two slashes bring a new authority, so only the scheme is taken from the base.
  if (ref.size() >= 2 && slash(ref[0]) && slash(ref[1])) return parse_absolute(base.scheme, ref);
  Url u = base;
  if (ref.empty()) {
    // An empty reference names the base document itself: path and query stay, only the fragment
    // goes.
    u.fragment.reset();
    return u;
  }
  if (ref[0] == '?' || ref[0] == '#') {
    read_tail(u, ref, true, {}, true);
    return u;
  }
  std::vector<std::string> segments;
  if (!slash(ref[0])) {
    segments = segments_of(base.path);
    // The last segment of the base is replaced by the reference: `x` against `/a/b` gives `/a/x`,
    // and against `/a/` also `/a/x`.
    if (!segments.empty()) segments.pop_back();
  }
  read_tail(u, ref, true, std::move(segments), false);
  return u;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (!host.empty() || is_special(scheme)) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view raw, const Url* base) {
  std::string s = strip_input(raw);
  size_t i = 0;
  if (!s.empty() && is_alpha(s[0])) {
    i = 1;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  }
  // Without a colon right after the scheme characters the text is a reference and needs a base.
  // `localhost:8080` does have one, so it is read as scheme `localhost` and fails for lack of
  // "//".
  if (i == 0 || i >= s.size() || s[i] != ':') {
    if (!base) return std::nullopt;
    return parse_relative(s, *base);
  }
  std::string scheme = s.substr(0, i);
  for (char& c : scheme) c = lower(c);
  // A view into `s`, which lives until the return; the Url built from it holds its own strings.
  std::string_view rest = std::string_view(s).substr(i + 1);
  // "https:x" against an https base is relative, as a browser reads it.
  if (base && scheme == base->scheme && is_special(scheme) && scheme != "file") return parse_relative(rest, *base);
  return parse_absolute(scheme, rest);
}

std::optional<Origin> origin_of(const Url& u) {
  auto port = default_port(u.scheme);
  if (!port || u.host.empty()) return std::nullopt;
  // The default port is filled in here, so origins compare equal whether or not the URL spelled it
  // out.
  return Origin{u.scheme, u.host, u.port.value_or(*port)};
}

std::optional<Origin> origin_of(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::nullopt;
  return origin_of(*u);
}

std::optional<std::string> host_of(std::string_view url) {
  auto u = parse(url);
  // A `file` URL without a host parses but still gives nothing here. An IPv6 host comes back with
  // its brackets.
  if (!u || u->host.empty()) return std::nullopt;
  return u->host;
}

}  // namespace zv::url
