/*
 * Finds the host in URL text by peeling off the scheme, then the path, then userinfo and port, and
 * handing the rest to one of two host parsers. The web schemes and file share one that
 * percent-decodes, converts the name to ASCII and then tells a domain from an IPv4 address; other
 * schemes keep their host's spelling apart from escaping. Bracketed text goes to the IPv6 parser
 * from either. A failed step comes back as nullopt and ends the parse. The helpers share no state:
 * they work on views of a local copy, and results leave as owned strings.
 */
#include "services/external_http/url_host.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zv::services::external_http {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts. Setting the 0x20 bit folds capitals, so 'F' becomes 'f'
// and gives 15.
int hex_val(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool forbidden_host_cp(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' still present is either a malformed escape or an
// encoded percent sign, and both are refused.
bool forbidden_domain_cp(unsigned char c) { return forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands. The decoded bytes are not
    // scanned again, so "%2541" becomes "%41" and not "A".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_val(s[i + 1]) * 16 + hex_val(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One IPv4 part in decimal, octal (leading 0) or hexadecimal (0x).
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" counts as zero. A single "0" never gets here empty, because the octal prefix is
  // removed only from two or more characters.
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_val(c);
    } else if (radix != 16 && is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      // A digit outside the radix fails the part instead of changing its base: "08" is taken as
      // octal and refused.
      return std::nullopt;
    }
    v = v * radix + d;
    if (v > (1ull << 40)) v = 1ull << 40;  // far beyond any valid value; keeps the check below simple
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is pushed too. Empty text gives one empty
  // part, which is why callers may use back() without a check.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Only the last label decides, with one trailing dot ignored. "foo.1" therefore counts as a number
// and then fails in parse_ipv4, instead of passing as a domain name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the earlier ones leave. "127.1" has two parts, so its limit
  // is 1 << 24, and 1 + (127 << 24) prints as 127.0.0.1. With one to four parts the shift stays
  // between 8 and 32.
  uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  uint64_t v = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned(v >> 24 & 255), unsigned(v >> 16 & 255),
                unsigned(v >> 8 & 255), unsigned(v & 255));
  return std::string(buf);
}

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> a{};
  int piece = 0;
  // Index just after the zero piece that "::" stands for, or -1 while none was seen. Counting that
  // piece at once means "::" always covers at least one.
  int compress = -1;
  std::size_t p = 0;
  // Answers -1 past the end, so the parser can look ahead without bounds checks. The unsigned cast
  // keeps high bytes from being mistaken for that end mark.
  auto c = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (c(p) != -1) {
    // Checked before anything is stored, which keeps the writes below inside the eight pieces.
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && c(p) != -1 && is_hex(static_cast<char>(c(p)))) {
      value = value * 16 + hex_val(static_cast<char>(c(p)));
      ++p, ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal number of an embedded IPv4
      // address, so step back and read them again.
      p -= length;
      // The embedded address takes two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (c(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (c(p) == -1 || !is_digit(static_cast<char>(c(p)))) return std::nullopt;
        while (c(p) != -1 && is_digit(static_cast<char>(c(p)))) {
          int n = c(p) - '0';
          if (v4 == -1) {
            v4 = n;
          } else if (v4 == 0) {
            return std::nullopt;
          } else {
            v4 = v4 * 10 + n;
          }
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon must be followed by something. In "1::" the second colon follows, and the
      // loop's next pass takes it as the compression.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      return std::nullopt;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "::1" compress is 1 and piece is 2, so the one swap exchanges a[1] with a[7].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equal runs, and the starting length of 1
    // leaves a lone zero written out.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // After the first piece the previous one has already written a colon, so one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ":";
  }
  return out + "]";
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) {
    std::string out;
    for (char ch : domain) out.push_back(lower(ch));
    // Punycode labels are checked by decoding them; plain ASCII needs nothing more.
    bool has_a_label = out.rfind("xn--", 0) == 0 || out.find(".xn--") != std::string::npos;
    if (!has_a_label) return out;
    // Only the success of the decoding matters; the host keeps its ASCII form and the decoded text
    // is freed.
    char* decoded = nullptr;
    if (idn2_to_unicode_8z8z(out.c_str(), &decoded, 0) != IDN2_OK) return std::nullopt;
    idn2_free(decoded);
    return out;
  }
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    // Some names need the lenient TR46 mapping without the IDNA2008 checks.
    rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NO_TR46);
    if (rc != IDN2_OK) return std::nullopt;
  }
  std::string result(out);
  idn2_free(out);
  for (char& ch : result) ch = lower(ch);
  return result;
}

std::optional<std::string> parse_special_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes before the checks below so that an escaped delimiter is caught: "a%2Fb" becomes
  // "a/b" and is refused.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char ch : *ascii) {
    if (forbidden_domain_cp(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Escapes already in the text stay undecoded and letter case is kept. Control and non-ASCII
  // bytes are escaped one by one, so a two-byte character becomes two escapes.
  std::string out;
  for (char ch : input) {
    auto u = static_cast<unsigned char>(ch);
    if (forbidden_host_cp(u)) return std::nullopt;
    if (u <= 0x1F || u >= 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Splits "userinfo@host:port" and answers the host text, or nullopt when the
// port is not a valid one.
std::optional<std::string_view> host_of_authority(std::string_view authority) {
  // The last '@' ends the userinfo, so "a@b@host" gives "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  bool in_brackets = false;
  std::size_t i = 0;
  for (; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons within brackets belong to an IPv6 address: "[::1]:80" splits before ":80".
    if (authority[i] == ':' && !in_brackets) break;
  }
  std::string_view host = authority.substr(0, i);
  if (i < authority.size()) {
    std::string_view port = authority.substr(i + 1);
    uint32_t value = 0;
    for (char ch : port) {
      if (!is_digit(ch)) return std::nullopt;
      value = value * 10 + (ch - '0');
      // Testing after each digit keeps the value from overflowing on a long port. An empty port,
      // as in "host:", passes.
      if (value > 65535) return std::nullopt;
    }
  }
  return host;
}

}  // namespace

std::optional<std::string> url_host(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string url;
  for (char ch : raw) {
    if (ch != '\t' && ch != '\n' && ch != '\r') url.push_back(ch);
  }
  if (url.empty() || !is_alpha(url[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) ++i;
  if (i >= url.size() || url[i] != ':') return std::nullopt;
  std::string scheme;
  for (std::size_t k = 0; k < i; ++k) scheme.push_back(lower(url[k]));
  std::string_view rest = std::string_view(url).substr(i + 1);
  auto authority_end = [](std::string_view s, bool special) {
    std::size_t e = 0;
    while (e < s.size() && s[e] != '/' && s[e] != '?' && s[e] != '#' && !(special && s[e] == '\\')) ++e;
    return s.substr(0, e);
  };

  bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    auto host = host_of_authority(authority_end(rest, true));
    if (!host) return std::nullopt;
    return parse_special_host(*host);
  }
  if (scheme == "file") {
    if (rest.size() < 2 || (rest[0] != '/' && rest[0] != '\\') || (rest[1] != '/' && rest[1] != '\\')) {
      return std::nullopt;
    }
    // The port is not split off for file URLs, so a colon left in the host makes
    // parse_special_host refuse it.
    std::string_view host = authority_end(rest.substr(2), true);
    // A Windows drive letter in the host position is a path, not a host.
    if (host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|')) return std::nullopt;
    if (host.empty()) return std::nullopt;
    auto parsed = parse_special_host(host);
    // For a file URL, localhost means the same as no host. The test follows parsing so that other
    // capitals match too.
    if (!parsed || *parsed == "localhost") return std::nullopt;
    return parsed;
  }
  if (!rest.starts_with("//")) return std::nullopt;
  auto host = host_of_authority(authority_end(rest.substr(2), false));
  if (!host || host->empty()) return std::nullopt;
  auto parsed = parse_opaque_host(*host);
  if (!parsed || parsed->empty()) return std::nullopt;
  return parsed;
}

}  // namespace zv::services::external_http
