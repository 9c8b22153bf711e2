/*
 * Extracts the text layer of a PDF through poppler, page by page, and returns it trimmed as valid
 * UTF-8. A document that does not open is reported with the last message poppler's hook stored for
 * this thread; one that needs a password, or has no text, gets its own error.
 */
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "services/rag_engine/extract_formats.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

namespace {

// poppler reports why a document failed only through its debug hook; the hook
// is process-wide, so each thread keeps its own last message.
thread_local std::string t_poppler_error;

void install_poppler_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string& msg, void*) { t_poppler_error = msg; }, nullptr);
  });
}

}  // namespace

Result<std::string> pdf_text(std::string_view bytes) {
  install_poppler_hook();
  // Without this, a message left by an earlier document on the same thread could be given as the
  // reason for this one.
  t_poppler_error.clear();
  // poppler takes the length as an int, so a larger size must be refused before the cast.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return fail(std::string("PDF extraction failed: file is ") + kTooLarge);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    std::string why = t_poppler_error.empty() ? "the document cannot be opened" : t_poppler_error;
    return fail("PDF extraction failed: " + why);
  }
  if (doc->is_locked()) return fail("PDF extraction failed: the document is encrypted and needs a password");
  std::string text;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto utf8 = page->text().to_utf8();
    // Pages are parted by a line break, so the last word of one does not join the first of the
    // next.
    if (i) text += '\n';
    text.append(utf8.data(), utf8.size());
    if (text.size() > kMaxTextBytes) return fail(kTextTooLarge);
  }
  std::string decoded = utf8::decode_lossy(text);
  auto trimmed = utf8::trim_whitespace(decoded);
  if (trimmed.empty()) return fail("PDF has no extractable text layer (may be a scanned image)");
  return std::string(trimmed);
}

}  // namespace zv::services::rag_engine::ingest
