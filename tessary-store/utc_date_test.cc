#include "tessary-store/utc_date.h"

#include <gtest/gtest.h>

#include <regex>

namespace tessary::store {
namespace {

TEST(UtcDate, KnownDays) {
  struct Case {
    int64_t seconds;
    std::string expected;
  };
  const Case cases[] = {
      {0, "1970-01-01"},
      {-1, "1970-01-01"},  // before the epoch counts as the epoch
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {951782400, "2000-02-29"},  // a leap day of a year divisible by 400
      {951868800, "2000-03-01"},
      {4107542400, "2100-03-01"},  // 2100 is no leap year
      {4107456000, "2100-02-28"},
      {1794700800, "2026-11-15"},
      {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(utc_date_of(c.seconds), c.expected);
  }
}

TEST(UtcDate, CivilFromDaysAgreesWithADayByDayWalk) {
  // Walk forwards from 1970-01-01 and backwards from it, one day at a time, with the
  // month lengths of the proleptic Gregorian calendar.
  auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  auto length = [&](int64_t y, unsigned m) -> unsigned {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
  };
  CivilDate d;
  for (int64_t day = 0; day < 200000; ++day) {
    ASSERT_EQ(civil_from_days(day), d) << day;
    if (++d.day > length(d.year, d.month)) {
      d.day = 1;
      if (++d.month > 12) d.month = 1, ++d.year;
    }
  }
  d = CivilDate{};
  for (int64_t day = 0; day > -800000; --day) {
    ASSERT_EQ(civil_from_days(day), d) << day;
    if (--d.day == 0) {
      if (--d.month == 0) d.month = 12, --d.year;
      d.day = length(d.year, d.month);
    }
  }
}

TEST(UtcDate, FormatPadsEachField) {
  EXPECT_EQ(format_date({7, 3, 9}), "0007-03-09");
  EXPECT_TRUE(std::regex_match(today_utc(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
}

}  // namespace
}  // namespace tessary::store
