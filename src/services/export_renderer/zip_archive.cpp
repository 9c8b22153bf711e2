/*
 * Packs named byte strings into a ZIP held in memory and returns its bytes. libzip writes the
 * archive into a growable buffer source when it is closed, and that same source is then reopened
 * and read back. The buffer therefore has to outlive the archive handle, and each failure path
 * copies the error text before freeing the object that owns it.
 */
#include "services/export_renderer/zip_archive.h"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace zv::services::export_renderer::zip_archive {

namespace {

// MS-DOS date of 1980-01-01 (year offset 0, month 1, day 1) and time 00:00:00.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

std::string error_text(zip_error_t* err) { return zip_error_strerror(err); }

// Drops our own reference to the source when build returns, on success or failure.
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

Result<std::string> build(const std::vector<Entry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!buffer) {
    auto text = error_text(&err);
    zip_error_fini(&err);
    return fail("ZIP finish: " + text);
  }
  zip_t* za = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err);
  if (!za) {
    auto text = error_text(&err);
    zip_error_fini(&err);
    return fail("ZIP finish: " + text);
  }
  zip_error_fini(&err);
  // The archive would free the buffer on close; it stays ours to read.
  zip_source_keep(buffer.get());

  for (const auto& e : entries) {
    // The last argument 0 leaves the bytes with the caller. libzip does not copy them and reads
    // them at zip_close, so entries must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    // Without an overwrite flag a name already in the archive is refused, so duplicate entry names
    // end in an error.
    zip_int64_t index = data ? zip_file_add(za, e.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      std::string text = zip_strerror(za);
      // The archive takes over data only when the add succeeds; after a failure it is still ours
      // to free.
      if (data) zip_source_free(data);
      zip_discard(za);
      return fail("ZIP start " + e.name + ": " + text);
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0) {
      std::string text = zip_strerror(za);
      zip_discard(za);
      return fail("ZIP start " + e.name + ": " + text);
    }
  }
  // Compression and writing happen here. A failed close leaves the handle open, so it has to be
  // discarded.
  if (zip_close(za) != 0) {
    std::string text = zip_strerror(za);
    zip_discard(za);
    return fail("ZIP finish: " + text);
  }

  zip_source_t* src = buffer.get();
  if (zip_source_open(src) != 0) return fail(std::string("ZIP finish: ") + zip_error_strerror(zip_source_error(src)));
  std::string out;
  char chunk[65536];
  zip_int64_t n;
  while ((n = zip_source_read(src, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  bool failed = n < 0;
  // Copied before the source is closed; n is negative on a read error and 0 at the end.
  std::string text = failed ? zip_error_strerror(zip_source_error(src)) : "";
  zip_source_close(src);
  if (failed) return fail("ZIP finish: " + text);
  return out;
}

}  // namespace zv::services::export_renderer::zip_archive
