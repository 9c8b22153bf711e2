#include "services/rag_engine/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/fs_util.h"
#include "base/utf8.h"
#include "services/rag_engine/extract_formats.h"
#include "services/rag_engine/scan.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

namespace {

// How much of a plain-text file decides whether it is text at all.
constexpr size_t kTextSniffBytes = 64 * 1024;

}  // namespace

bool is_plain_text(std::string_view e) { return e == "txt" || e == "csv" || e == "json" || e == "md" || e == "py"; }

namespace {

// C0 controls that no text uses: all but tab, line feed, vertical tab, form
// feed, carriage return, SUB (an old end-of-file mark) and escape.
bool is_binary_control(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1A && c != 0x1B;
}

Result<std::string> utf16_text(std::string_view bytes) {
  ZV_TRY(text, marked_utf16(bytes));
  if (text.size() > kMaxTextBytes) return fail(kTextTooLarge);
  if (sniff_text(text) != TextKind::Text) return fail(kNotText);
  return text;
}

}  // namespace

bool has_utf16_mark(std::string_view bytes) { return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"); }

Result<std::string> marked_utf16(std::string_view bytes) {
  auto text = utf8::from_utf16(bytes.substr(2), bytes[0] == '\xFE');
  if (!text) return fail(std::string(kNotUtf16Text) + ": " + text.error());
  return std::move(*text);
}

TextKind sniff_text(std::string_view bytes) {
  std::string_view head = bytes.substr(0, kTextSniffBytes);
  if (head.find('\0') != std::string_view::npos) return TextKind::Binary;
  size_t invalid = 0;
  for (size_t i = 0; i < head.size();) {
    int n = utf8::sequence_at(head, i);
    size_t len = static_cast<size_t>(n > 0 ? n : -n);
    // A character cut off by the end of the window is not held against it.
    if (n < 0 && i + len == head.size() && head.size() < bytes.size()) break;
    if (n < 0) invalid += len;
    i += len;
  }
  if (invalid * 2 <= head.size()) return TextKind::Text;
  bool controls =
      std::any_of(head.begin(), head.end(), [](char c) { return is_binary_control(static_cast<unsigned char>(c)); });
  return controls ? TextKind::Binary : TextKind::NotUtf8;
}

Result<std::string> plain_text(std::string_view bytes) {
  if (has_utf16_mark(bytes)) return utf16_text(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  switch (sniff_text(bytes)) {
    case TextKind::Text: return utf8::decode_lossy(bytes);
    case TextKind::NotUtf8: return fail(kNotUtf8Text);
    case TextKind::Binary: break;
  }
  return fail(kNotText);
}

namespace {

Result<std::string> read_regular(const std::filesystem::path& path, uint64_t cap, const char* too_large) {
  // Opened without waiting and checked on the descriptor: a FIFO or a device
  // put in place of the document is never read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("Could not read file: " + fsx::os_error(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Could not read file: not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return fail(too_large);
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = fsx::read_some(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail("Could not read file: " + fsx::os_error(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > cap) {
      ::close(fd);
      return fail(too_large);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> extract_bytes(std::string_view ext, std::string_view bytes) {
  if (is_plain_text(ext)) {
    if (bytes.size() > kMaxTextBytes) return fail(kTextTooLarge);
    return plain_text(bytes);
  }
  if (ext == "pdf") return pdf_text(bytes);
  if (ext == "xlsx" || ext == "xls") return spreadsheet_text(bytes);
  if (ext == "docx") return docx_text(bytes);
  if (ext == "pptx") return pptx_text(bytes);
  if (ext == "html" || ext == "htm") {
    std::string text = html_text(utf8::decode_lossy(bytes));
    if (text.size() == 1 && text[0] == '\0') return fail(kTextTooLarge);
    if (text.empty()) return fail("HTML has no readable text content");
    return text;
  }
  if (ext == "rtf") {
    std::string text = strip_rtf(bytes);
    if (text.size() > kMaxTextBytes) return fail(kTextTooLarge);
    if (utf8::is_blank(text)) return fail("RTF has no readable text content");
    return text;
  }
  if (ext == "zip") return zip_text(bytes);
  return fail("Unsupported file type: ." + std::string(ext));
}

Result<std::string> extract_text(const std::filesystem::path& path) {
  std::string ext;
  if (auto e = scan::lower_extension(path)) ext = *e;
  if (!scan::is_supported_extension(ext)) return fail("Unsupported file type: ." + ext);
  // Plain text is its own extracted text, so its size is known before
  // reading; other documents are read up to the member limit.
  bool plain = is_plain_text(ext);
  ZV_TRY(bytes, read_regular(path, plain ? kMaxTextBytes : kMaxExpandedBytes,
                            plain ? kTextTooLarge : "Could not read file: the file is larger than the 256 MiB limit"));
  try {
    return extract_bytes(ext, bytes);
  } catch (const std::bad_alloc&) {
    return fail("Extraction ran out of memory");
  }
}

}  // namespace zv::services::rag_engine::ingest
