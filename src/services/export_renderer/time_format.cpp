#include "services/export_renderer/time_format.h"

#include <chrono>
#include <cstdio>

#include "services/export_renderer/strfmt.h"

namespace zv::services::export_renderer {

uint64_t system_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace zv::services::export_renderer

namespace zv::services::export_renderer::utils {

UtcParts utc_parts(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // Days to civil date over 400-year eras.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return UtcParts{y, m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60),
                  static_cast<unsigned>(rem % 60)};
}

namespace {

std::string timestamp_of_seconds(uint64_t secs) {
  auto p = utc_parts(static_cast<int64_t>(secs));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(p.year), p.month, p.day,
                p.hour, p.minute, p.second);
  return buf;
}

}  // namespace

std::string utc_timestamp(uint64_t ms) { return timestamp_of_seconds(ms / 1000); }

std::string format_ts_dual(uint64_t ms, std::string_view locale) {
  std::string utc = utc_timestamp(ms);
  if (locale == "th") return fmt("{} UTC  ({} +07)", utc, timestamp_of_seconds(ms / 1000 + 25200));
  return utc + " UTC";
}

}  // namespace zv::services::export_renderer::utils
