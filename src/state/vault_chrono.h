#pragma once
// Day keys (UTC calendar dates as YYYY-MM-DD), their validation, and the
// chrono-state file that remembers the day the vault last rolled over.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::state::vault_chrono {

// The clock every vault module reads. Tests swap it to cross a UTC midnight;
// nullptr restores the system clock.
using ClockFn = std::chrono::system_clock::time_point (*)();
void set_clock(ClockFn clock);
std::chrono::system_clock::time_point now();

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
uint64_t now_ms();

// The key of a day count since 1970-01-01 (proleptic Gregorian calendar).
std::string day_key_from_days(uint64_t days);
// The key of the day a millisecond time stamp falls on.
std::string day_key_from_ms(uint64_t ms);

// Today's key, read from the clock at every call.
std::string today_utc();

struct Date {
  int32_t year;
  uint32_t month;
  uint32_t day;
};

// A valid key: 10 bytes, "-" at the 5th and 8th, a signed year, month 1-12
// and day 1-31 (month lengths are not checked). Anything else gives none.
std::optional<Date> parse_date(std::string_view text);

struct ChronoState {
  uint8_t schema_version = 1;
  std::string last_seen_date;
};

// vault/chrono_state.json, or "Failed to resolve app data dir: {}".
Result<std::filesystem::path> chrono_path(AppHandle& app);

// Records today's key (pretty JSON, no final line feed).
Status write_today(AppHandle& app);

// The stored state; none when missing, unreadable or malformed.
std::optional<ChronoState> read(AppHandle& app);

// Reads the chrono-state text: both keys required, a repeated key refused,
// other keys ignored; the array form [schema_version, last_seen_date] too.
std::optional<ChronoState> parse_state(std::string_view text);

}  // namespace zv::state::vault_chrono
