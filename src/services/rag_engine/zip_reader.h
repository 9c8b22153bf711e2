#pragma once
// Read-only access to a ZIP archive held in memory (libzip). Members are
// read into memory only, never written to disk, and never beyond a size cap.
#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::services::rag_engine::ingest {

// The most a member may expand to: a small archive can unpack to far more
// than memory holds.
inline constexpr uint64_t kMaxExpandedBytes = 256ull << 20;
inline constexpr const char* kTooLarge = "larger than the 256 MiB limit";

// The most text one document may yield, counted as it is produced (blank
// members, empty cells and white space included): extraction stops there
// with kTextTooLarge, so one document's memory stays a small multiple of it.
inline constexpr uint64_t kMaxTextBytes = 64ull << 20;
inline constexpr const char* kTextTooLarge = "Extracted text is larger than the 64 MiB limit";

class ZipReader {
 public:
  // `bytes` must outlive the reader. Fails with libzip's text.
  static Result<ZipReader> open(std::string_view bytes);
  ZipReader(ZipReader&& o) noexcept : z_(o.z_) { o.z_ = nullptr; }
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  int64_t count() const;
  std::optional<std::string> name(int64_t index) const;
  std::optional<int64_t> locate(const std::string& name) const;
  // Opens the member and reads it whole; fails with libzip's text (an
  // encrypted member: "No password provided") or with kTooLarge.
  Result<std::string> read(int64_t index, uint64_t cap = kMaxExpandedBytes) const;
  // Only opens it: whether it can be read at all.
  Status probe(int64_t index) const;

 private:
  explicit ZipReader(zip_t* z) : z_(z) {}
  zip_t* z_ = nullptr;
};

}  // namespace zv::services::rag_engine::ingest
