#pragma once
// Text helpers shared by the TXT and PDF renderers. Their output enters the
// session PDF's digest (the SHA-256 of the TXT rendering), so every character
// they produce is fixed. Lengths and widths count Unicode scalar values.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::utils {

std::string sha256_hex(std::string_view bytes);

// A calendar time in UTC (proleptic Gregorian).
struct UtcParts {
  int64_t year;
  unsigned month, day, hour, minute, second;
};
UtcParts utc_parts(int64_t epoch_seconds);

// "YYYY-MM-DD HH:MM:SS" of whole seconds; the milliseconds are dropped.
std::string utc_timestamp(uint64_t ms);

// "{utc} UTC", or for the locale "th" exactly "{utc} UTC  ({utc+7h} +07)".
std::string format_ts_dual(uint64_t ms, std::string_view locale);

// At most n characters; a longer text keeps n-1 and gains "…".
std::string truncate(std::string_view text, size_t n);

// Appends "  {label:<12}: {value}\n".
void push_meta(std::string& out, std::string_view label, std::string_view value);

// Lines of at most `width` characters, broken at Unicode white space, which
// is dropped (line breaks included). "" gives one empty line; white space
// alone gives none. Words longer than the width are cut.
std::vector<std::string> wrap_text(std::string_view text, size_t width);

// Distinct non-empty names in first-seen order.
std::vector<std::string> collect_models(const std::vector<ExportMessage>& messages);
std::vector<std::string> collect_personas(const std::vector<ExportMessage>& messages);

// Joined with ", ", or "—" when there is none.
std::string join_or_dash(const std::vector<std::string>& names);

// --- UTF-8 ---------------------------------------------------------------
// Decodes one scalar at `pos` and advances it; an ill-formed byte decodes as
// U+FFFD and advances by one, so any byte string can be walked.
char32_t next_scalar(std::string_view s, size_t& pos);
size_t char_count(std::string_view s);
bool is_white_space(char32_t c);
std::string_view trim_white(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Full Unicode upper-casing (ß becomes SS).
std::string to_upper(std::string_view s);

}  // namespace zv::services::export_renderer::utils
