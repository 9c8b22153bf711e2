/*
 * Reads the system clock and turns epoch counts into calendar text; both public formatters print
 * through timestamp_of_seconds, so their times share one shape.
 */
#include "services/export_renderer/time_format.h"

#include <chrono>
#include <cstdio>

#include "lib/civil_date.h"
#include "services/export_renderer/strfmt.h"

namespace zv::services::export_renderer {

uint64_t system_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives a negative count, which the bare cast would turn into an
  // enormous time.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace zv::services::export_renderer

namespace zv::services::export_renderer::utils {

UtcParts utc_parts(int64_t secs) {
  auto [days, sod] = civil::split_seconds(secs);
  auto date = civil::from_days(days);
  // For example, sod 45296 gives 45296 / 3600 = 12, 754 % 60 = 34 and 45296 % 60 = 56, so
  // 12:34:56.
  return UtcParts{date.year, date.month, date.day, sod / 3600, sod / 60 % 60, sod % 60};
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
  // 25200 is seven hours in seconds: 0 ms prints 00:00:00 UTC and 07:00:00 +07.
  if (locale == "th") return fmt("{} UTC  ({} +07)", utc, timestamp_of_seconds(ms / 1000 + 25200));
  return utc + " UTC";
}

}  // namespace zv::services::export_renderer::utils
