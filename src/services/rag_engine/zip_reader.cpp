/*
 * Wraps a libzip archive over bytes in memory. open() builds a source on the buffer and an archive
 * on the source; the reader then owns the archive and discards it when destroyed. Callers find a
 * member by index, through count() and name() or through locate(), and pass that index to probe()
 * or read().
 */
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

Result<ZipReader> ZipReader::open(std::string_view bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    // The text belongs to err, so it is copied before zip_error_fini releases it.
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(why);
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and it must not be freed here.
    zip_source_free(src);
    return fail(why);
  }
  zip_error_fini(&err);
  return ZipReader(z);
}

ZipReader::~ZipReader() {
  // Closes without writing anything back; a moved-from reader holds null and skips this.
  if (z_) zip_discard(z_);
}

int64_t ZipReader::count() const { return zip_get_num_entries(z_, 0); }

std::optional<std::string> ZipReader::name(int64_t index) const {
  const char* n = zip_get_name(z_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
  if (!n) return std::nullopt;
  return std::string(n);
}

std::optional<int64_t> ZipReader::locate(const std::string& name) const {
  zip_int64_t i = zip_name_locate(z_, name.c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return std::nullopt;
  return i;
}

Status ZipReader::probe(int64_t index) const {
  zip_file_t* f = zip_fopen_index(z_, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail(zip_error_strerror(zip_get_error(z_)));
  zip_fclose(f);
  return {};
}

Result<std::string> ZipReader::read(int64_t index, uint64_t cap) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // Refuses by the declared size before unpacking anything. If the stat fails, st.valid stays 0
  // and the loop below alone enforces the cap.
  if (zip_stat_index(z_, static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
      st.size > cap) {
    return fail(kTooLarge);
  }
  zip_file_t* f = zip_fopen_index(z_, static_cast<zip_uint64_t>(index), 0);
  if (!f) return fail(zip_error_strerror(zip_get_error(z_)));
  std::string out;
  if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(st.size));
  char buf[1 << 16];
  for (;;) {
    // The cap is checked before each append: with a cap of 100000, a first read of 65536 bytes
    // fits, and a second of 40000 would make 105536 and is refused.
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      std::string why = zip_error_strerror(zip_file_get_error(f));
      zip_fclose(f);
      return fail(why);
    }
    if (n == 0) break;
    // The declared size is the archive's claim; the bytes are what count.
    if (out.size() + static_cast<uint64_t>(n) > cap) {
      zip_fclose(f);
      return fail(kTooLarge);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  return out;
}

}  // namespace zv::services::rag_engine::ingest
