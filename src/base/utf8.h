#pragma once
// The one UTF-8 module: validity, lossy decoding, scalar walking, Unicode
// White_Space (trimming, blankness) and encoding, shared by the stores, the
// runtime client, the gateway and the export renderers.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::utf8 {

// The message a reader reports for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Length of the well-formed sequence starting at `i`, or, when there is none,
// minus the length of the maximal ill-formed subpart there (at least 1).
// Fills `cp` with the code point of a well-formed sequence.
int sequence_at(std::string_view s, std::size_t i, char32_t* cp = nullptr);

// Index of the first byte that does not start a well-formed sequence, or
// nullopt when all of `bytes` is well-formed UTF-8 (no overlongs, surrogates
// or code points above U+10FFFF).
std::optional<std::size_t> first_invalid(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
inline bool is_valid(std::string_view bytes) { return !first_invalid(bytes); }

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD.
std::string decode_lossy(std::string_view bytes);

// A path as text, its undecodable bytes replaced.
inline std::string path_text(const std::filesystem::path& p) { return decode_lossy(p.native()); }

// Decodes the code point at byte `pos`; answers its length in bytes, or 0
// when the bytes there are not well-formed UTF-8.
std::size_t decode_at(std::string_view text, std::size_t pos, uint32_t& cp);

// Decodes one scalar at `pos` and advances past it; an ill-formed byte
// decodes as U+FFFD and advances by one, so any byte string can be walked.
char32_t next_scalar(std::string_view s, std::size_t& pos);

// Scalars in `s`, as next_scalar walks them.
std::size_t char_count(std::string_view s);

// True when byte `i` starts a character (or is the end): it is not a
// continuation byte.
inline bool is_char_boundary(std::string_view s, std::size_t i) {
  return i == 0 || i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80;
}

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view prefix_on_boundary(std::string_view s, std::size_t max_bytes);

// `text` as an error message may quote it: whole when it has at most
// `max_bytes` bytes, else its longest prefix on a character boundary within
// them, followed by "…" and the full length ("… (100000 bytes)"). Texts from
// peers and files can be arbitrarily long; messages stay short.
std::string clipped(std::string_view text, std::size_t max_bytes);

// The White_Space property: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);

// `text` without leading and trailing White_Space; ill-formed bytes count as
// text, not space.
std::string_view trim_whitespace(std::string_view text);

// `text` without leading White_Space.
std::string_view trim_leading_whitespace(std::string_view text);

// True when `text` is empty or only White_Space (ill-formed bytes are not).
inline bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

// The words of `text` (split at White_Space) joined by single spaces: no
// leading or trailing white space, every run of it one space.
std::string collapse_whitespace(std::string_view text);

// The pieces between the `sep` bytes, empty ones included (one piece for
// text without one). An ASCII separator never cuts a character in two.
std::vector<std::string_view> split(std::string_view text, char sep);

// Appends the UTF-8 encoding of code point `cp` (at most U+10FFFF).
void append(std::string& out, unsigned cp);

// The UTF-8 form of UTF-16 text (`bytes` after its byte-order mark, in the
// byte order it names), or why it is not UTF-16: "odd number of bytes", or
// "unpaired surrogate at byte {n}" counted from the start of `bytes`.
std::expected<std::string, std::string> from_utf16(std::string_view bytes, bool big_endian);

}  // namespace zv::utf8
