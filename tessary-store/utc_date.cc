/*
 * Turns a Unix time into a date string in two steps: whole days since the epoch become year, month
 * and day by integer arithmetic, which are then printed with zero padding.
 */
#include "tessary-store/utc_date.h"

#include <chrono>
#include <cstdio>

namespace tessary::store {

// Howard Hinnant's days-to-civil conversion: eras of 400 years (146097 days) counted from
// 0000-03-01, so that the leap day falls at the end of each computed year.
CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  // Division truncates toward zero, so negative z is shifted first to round down: z = -1 gives era
  // -1 and doe 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Months count from March = 0. For days = 0, doe is 135080, yoe 369, doy 306 and mp 10, hence
  // January 1.
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  CivilDate date;
  date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a March-based year, so they belong to the next civil year: 369 +
  // 1600 + 1 = 1970.
  date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

std::string format_date(const CivilDate& date) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month,
                date.day);
  return buf;
}

std::string utc_date_of(int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  return format_date(civil_from_days(unix_seconds / 86400));
}

std::string today_utc() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return utc_date_of(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace tessary::store
