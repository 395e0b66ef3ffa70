/*
 * Decides trading days from the weekday and a fixed table of closed ranges for 2026, and from them
 * the date whose data should be present at a given moment. Dates pass through days_from_civil and
 * civil_from_days, so each check works on a LocalDateTime with its weekday set.
 */
#include "calendar/trading_calendar.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace ostrel {
namespace {

struct ClosedRange {
  int first_month, first_day, last_month, last_day;
};

// The exchange's closed days of 2026, both ends included; weekends inside change nothing.
constexpr int kClosedYear = 2026;
constexpr std::array<ClosedRange, 7> kClosed2026 = {{
    {1, 1, 1, 4},
    {2, 14, 2, 23},
    {4, 4, 4, 6},
    {5, 1, 5, 5},
    {6, 19, 6, 21},
    {9, 25, 9, 27},
    {10, 1, 10, 7},
}};

bool is_trading(const platform::LocalDateTime& d) {
  // Weekday 0 and weekday 6 are the weekend days.
  if (d.weekday == 0 || d.weekday == 6) return false;
  if (d.year != kClosedYear) return true;
  // Month and day packed as month * 100 + day compare in calendar order: 14 February is 214, which
  // falls inside the range 214 to 223.
  const int key = d.month * 100 + d.day;
  for (const ClosedRange& r : kClosed2026)
    if (key >= r.first_month * 100 + r.first_day && key <= r.last_month * 100 + r.last_day) return false;
  return true;
}

}  // namespace

bool is_trading_day(int year, int month, int day) {
  // The round trip through a day count fills in the weekday that is_trading needs.
  return is_trading(platform::civil_from_days(platform::days_from_civil(year, month, day)));
}

platform::LocalDateTime previous_trading_day(int year, int month, int day) {
  std::int64_t days = platform::days_from_civil(year, month, day);
  for (;;) {
    // Decrementing before the first check means the given date itself is never returned.
    const platform::LocalDateTime d = platform::civil_from_days(--days);
    if (is_trading(d)) return d;
  }
}

std::string target_data_date(const platform::LocalDateTime& now) {
  // 18:05 packs to 1805 and counts as released; 18:04 gives 1804, so the previous trading day is
  // returned.
  const bool released = now.hour * 100 + now.minute >= 1805;
  if (released && is_trading_day(now.year, now.month, now.day)) return format_date(now);
  return format_date(previous_trading_day(now.year, now.month, now.day));
}

std::string target_data_date_ahead(const platform::LocalDateTime& now, std::chrono::minutes ahead) {
  constexpr std::int64_t kDayMinutes = 24 * 60;
  const std::int64_t minutes =
      platform::days_from_civil(now.year, now.month, now.day) * kDayMinutes + now.hour * 60 + now.minute + ahead.count();
  std::int64_t days = minutes / kDayMinutes, rest = minutes % kDayMinutes;
  // The % operator keeps the sign of a negative total, so this makes it a floor division: a rest
  // of -30 becomes 1410 on the day before.
  if (rest < 0) rest += kDayMinutes, --days;
  platform::LocalDateTime later = platform::civil_from_days(days);
  later.hour = static_cast<int>(rest / 60);
  later.minute = static_cast<int>(rest % 60);
  return target_data_date(later);
}

std::string format_date(const platform::LocalDateTime& t) {
  return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

}  // namespace ostrel
