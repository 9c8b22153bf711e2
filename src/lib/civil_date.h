#pragma once
// Day counts since 1970-01-01 and calendar dates (proleptic Gregorian, UTC),
// both ways. Every date the app prints or parses goes through here.
#include <cstdint>

namespace zv::civil {

struct Ymd {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// The date of a day count; negative counts fall before 1970.
Ymd from_days(int64_t days);

// The day count of a date; the inverse of from_days for valid dates.
int64_t to_days(int64_t year, unsigned month, unsigned day);

// Splits seconds since the epoch into a day count and the second of that day
// (0-86399), rounding towards the past for times before 1970.
struct DaySecond {
  int64_t days;
  unsigned second_of_day;
};
DaySecond split_seconds(int64_t epoch_seconds);

}  // namespace zv::civil
