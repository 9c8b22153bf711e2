#include "services/rag_engine/utils.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/crypto.h"

namespace zv::services::rag_engine::utils {

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::string floats_to_bytes(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return out;
}

std::string iso_from_unix_seconds(uint64_t seconds) {
  uint64_t days = seconds / 86400;
  uint64_t sod = seconds % 86400;
  // Civil date from a day count: eras of 400 years starting on 0000-03-01.
  int64_t z = static_cast<int64_t>(days) + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02llu:%02llu:%02lluZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<unsigned long long>(sod / 3600),
                static_cast<unsigned long long>(sod % 3600 / 60), static_cast<unsigned long long>(sod % 60));
  return buf;
}

std::string iso_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return iso_from_unix_seconds(secs < 0 ? 0 : static_cast<uint64_t>(secs));
}

}  // namespace zv::services::rag_engine::utils
