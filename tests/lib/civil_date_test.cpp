/*
 * Checks the conversions between a count of days from 1970-01-01 and a calendar date, and the
 * split of seconds into a day and a second of that day.
 */
#include "lib/civil_date.h"

#include <gtest/gtest.h>

namespace zv::civil {
namespace {

struct DateCase {
  int64_t days;
  int64_t year;
  unsigned month, day;
};

// Era edges, leap days (including the 100/400 rules) and dates before 1970.
constexpr DateCase kDates[] = {
    {0, 1970, 1, 1},         {-1, 1969, 12, 31},       {11016, 2000, 2, 29}, {11017, 2000, 3, 1},
    {-25508, 1900, 3, 1},    {-25509, 1900, 2, 28},    {19782, 2024, 2, 29}, {-719468, 0, 3, 1},
    {-719529, -1, 12, 31},   {2932896, 9999, 12, 31},
};

// Year 0 is a leap year here: from -719529 (31 December of year -1) to -719468 (1 March of year 0)
// is 1 + 31 + 29 = 61 days.
TEST(CivilDate, DaysAndDatesMapBothWays) {
  for (const auto& c : kDates) {
    SCOPED_TRACE(c.days);
    Ymd d = from_days(c.days);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(to_days(c.year, c.month, c.day), c.days);
  }
  // 997 shares no factor with 146097, the days in 400 years, so each step lands on a different day
  // of that cycle.
  for (int64_t days = -800000; days <= 800000; days += 997) {
    Ymd d = from_days(days);
    ASSERT_EQ(to_days(d.year, d.month, d.day), days);
  }
}

// -86401 is day -2, second 86399, since -2 * 86400 + 86399 = -86401; dividing towards zero would
// leave a negative rest.
TEST(CivilDate, SplitSecondsRoundsTowardsThePast) {
  struct Case {
    int64_t secs, days;
    unsigned sod;
  };
  for (const auto& c : {Case{0, 0, 0}, Case{86399, 0, 86399}, Case{86400, 1, 0}, Case{-1, -1, 86399},
                        Case{-86400, -1, 0}, Case{-86401, -2, 86399}}) {
    SCOPED_TRACE(c.secs);
    auto s = split_seconds(c.secs);
    EXPECT_EQ(s.days, c.days);
    EXPECT_EQ(s.second_of_day, c.sod);
  }
}

}  // namespace
}  // namespace zv::civil
