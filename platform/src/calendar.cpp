// Civil-date arithmetic after Howard Hinnant's days_from_civil / civil_from_days.
#include "platform/clock.h"

namespace platform {

std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so the leap day ends the year and January and February belong to
  // the year before. Tracing 1970-01-01 gives era 4, day of era 135080 and 4 × 146097 + 135080 −
  // 719468 = 0, so day 0 is that date.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDateTime civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  // Floor division, so negative day counts fall in the era before.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  LocalDateTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  // days % 7 is negative before 1970, and adding 11 keeps the sum positive: day 0 gives 4 and day
  // −1 gives 3, with 0 meaning Sunday.
  const std::int64_t wd = (days % 7 + 11) % 7;  // 1970-01-01 was a Thursday
  t.weekday = static_cast<int>(wd);
  return t;
}

}  // namespace platform
