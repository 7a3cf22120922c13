#pragma once
// Calendar dates in UTC as the store writes them ("2026-11-15"): days since the Unix epoch
// turned into a proleptic Gregorian date. No time zone, no time of day.

#include <cstdint>
#include <string>

namespace tessary::store {

struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31

  bool operator==(const CivilDate&) const = default;
};

// The proleptic Gregorian date `days` days after 1970-01-01 (negative counts go back).
CivilDate civil_from_days(int64_t days);

// Year, month and day zero-padded to 4, 2 and 2 digits, joined by "-".
std::string format_date(const CivilDate& date);

// The date of `unix_seconds`, with times before the epoch taken as the epoch itself.
std::string utc_date_of(int64_t unix_seconds);

// Today's date from the system clock.
std::string today_utc();

}  // namespace tessary::store
