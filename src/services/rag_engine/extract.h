#pragma once
// Text extraction: one document file to plain text, by its extension.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::services::rag_engine::ingest {

// The text of the file, or a one-line error text ("Unsupported file type:
// .gz", "PDF extraction failed: ...", ...). Only a regular file is read; no
// document yields more text than kMaxTextBytes (kTextTooLarge).
Result<std::string> extract_text(const std::filesystem::path& path);

// A plain-text type (txt, csv, json, md, py) whose content is not text is
// refused with this, rather than indexed as replacement characters.
inline constexpr const char* kNotText = "not a text file";
// Text that is not UTF-8 (most often a single-byte code page such as
// cp1251 or KOI8-R, whose letters are all bytes UTF-8 does not take).
inline constexpr const char* kNotUtf8Text = "not UTF-8 text: save the file as UTF-8 to index it";
// Begins "not UTF-16 text: " with what is wrong (a BOM named UTF-16).
inline constexpr const char* kNotUtf16Text = "not UTF-16 text";

// What the first 64 KiB of a plain-text file hold. It is text when they
// hold no NUL byte and at most half of them are not UTF-8 (a Latin-1 text
// with some accented letters passes and is read with replacement
// characters; a character cut by the window's edge counts for nothing).
// Refused bytes are Binary when they hold a NUL or a control character
// text does not use, else NotUtf8.
enum class TextKind { Text, NotUtf8, Binary };
TextKind sniff_text(std::string_view bytes);

// The text of a plain-text file: UTF-8 (a leading byte-order mark dropped)
// as read, or UTF-16 with its byte-order mark (little- or big-endian, what
// editors save as "Unicode") decoded to UTF-8.
Result<std::string> plain_text(std::string_view bytes);

// The same for bytes already read, with the lower-cased extension.
Result<std::string> extract_bytes(std::string_view lower_ext, std::string_view bytes);

// The text of RTF as a reader sees it: destinations that hold no body text
// (font and style tables, document info, pictures, field instructions, ...)
// left out, \'xx bytes decoded through the document's code page (\ansicpg,
// 1252 by default) and \uN characters read; one line per paragraph, white
// space collapsed within lines. Never fails.
std::string strip_rtf(std::string_view rtf);

// The text of an HTML document: every text node below the body once, in
// document order, script, style, template and noscript content left out,
// block elements kept apart by a space; white space collapsed.
std::string html_text(std::string_view utf8_html);

}  // namespace zv::services::rag_engine::ingest
