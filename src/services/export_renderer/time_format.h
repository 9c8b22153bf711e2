#pragma once
// Times as the exports print them. They enter the session PDF's digest, so
// every character is fixed.
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::services::export_renderer::utils {

// A calendar time in UTC (proleptic Gregorian).
struct UtcParts {
  int64_t year;
  unsigned month, day, hour, minute, second;
};
UtcParts utc_parts(int64_t epoch_seconds);

// "YYYY-MM-DD HH:MM:SS" of whole seconds; the milliseconds are dropped.
std::string utc_timestamp(uint64_t ms);

// "{utc} UTC", or for the locale "th" exactly "{utc} UTC  ({utc+7h} +07)".
std::string format_ts_dual(uint64_t ms, std::string_view locale);

}  // namespace zv::services::export_renderer::utils
