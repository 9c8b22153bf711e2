/*
 * Converts values into the forms the store keeps: digests as hex text, embeddings as the byte blob
 * bound into chunks_vec, and clock times as UTC text. The functions share no state.
 */
#include "services/rag_engine/utils.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "lib/civil_date.h"
#include "lib/crypto.h"

namespace zv::services::rag_engine::utils {

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::string floats_to_bytes(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    // Shifting takes the lowest byte first whatever the host's byte order: 1.0f has the bits
    // 0x3F800000 and becomes 00 00 80 3F.
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string iso_from_unix_seconds(uint64_t seconds) {
  // Splits the time into whole days and the second of the day: 90061 is day 1 and second 3661,
  // giving 1970-01-02T01:01:01Z.
  uint64_t sod = seconds % 86400;
  auto date = civil::from_days(static_cast<int64_t>(seconds / 86400));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02llu:%02llu:%02lluZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<unsigned long long>(sod / 3600),
                static_cast<unsigned long long>(sod % 3600 / 60), static_cast<unsigned long long>(sod % 60));
  return buf;
}

std::string iso_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count cast to unsigned would turn into a huge year.
  return iso_from_unix_seconds(secs < 0 ? 0 : static_cast<uint64_t>(secs));
}

}  // namespace zv::services::rag_engine::utils
