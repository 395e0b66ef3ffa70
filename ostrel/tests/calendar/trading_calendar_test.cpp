#include "calendar/trading_calendar.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace ostrel {
namespace {

std::string text(const platform::LocalDateTime& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

platform::LocalDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(y, mo, d));
  t.hour = h, t.minute = mi, t.second = s;
  return t;
}

TEST(TradingCalendar, TradingDays) {
  struct Case {
    int y, m, d;
    bool trading;
  };
  const Case cases[] = {
      {2026, 3, 2, true},                        // Monday
      {2026, 3, 6, true},                        // Friday
      {2026, 3, 7, false},                       // Saturday
      {2026, 3, 8, false},                       // Sunday
      {2025, 12, 31, true},                      // outside 2026 only weekends close
      {2027, 1, 1, true},                        // a Friday: New Year is closed in 2026 only
      {2026, 1, 1, false},                       // first day of the first range
      {2026, 1, 2, false},  {2026, 1, 5, true},  // the Monday after
      {2026, 2, 13, true},                       // the Friday before the long holiday
      {2026, 2, 16, false},                      // weekday inside
      {2026, 2, 23, false},                      // last day of the range, a Monday
      {2026, 2, 24, true},  {2026, 4, 3, true},   {2026, 4, 6, false},  {2026, 4, 7, true},   {2026, 5, 1, false},
      {2026, 5, 5, false},  {2026, 5, 6, true},   {2026, 6, 18, true},  {2026, 6, 19, false}, {2026, 6, 22, true},
      {2026, 9, 24, true},  {2026, 9, 25, false}, {2026, 9, 28, true},  {2026, 9, 30, true},  {2026, 10, 1, false},
      {2026, 10, 7, false}, {2026, 10, 8, true},  {2026, 12, 31, true},  // December: weekends only
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_trading_day(c.y, c.m, c.d), c.trading) << fmt::format("{}-{}-{}", c.y, c.m, c.d);
}

TEST(TradingCalendar, EveryClosedDayOf2026AndNoOther) {
  int closed_weekdays = 0;
  for (std::int64_t day = platform::days_from_civil(2026, 1, 1); day <= platform::days_from_civil(2026, 12, 31);
       ++day) {
    const platform::LocalDateTime d = platform::civil_from_days(day);
    const bool weekend = d.weekday == 0 || d.weekday == 6;
    if (!weekend && !is_trading_day(d.year, d.month, d.day)) ++closed_weekdays;
  }
  // Jan 1-2, Feb 16-20 and 23, Apr 6, May 1 and 4-5, Jun 19, Sep 25, Oct 1-2 and 5-7.
  EXPECT_EQ(closed_weekdays, 2 + 6 + 1 + 3 + 1 + 1 + 5);
}

TEST(TradingCalendar, PreviousTradingDayNeverReturnsTheDateGiven) {
  struct Case {
    int y, m, d;
    const char* expected;
  };
  const Case cases[] = {
      {2026, 1, 5, "2025-12-31"},   // back across the New Year closing into 2025
      {2026, 2, 24, "2026-02-13"},  // the day after the long holiday
      {2026, 5, 6, "2026-04-30"},  {2026, 10, 8, "2026-09-30"}, {2026, 2, 13, "2026-02-12"},  // a trading day itself
      {2027, 1, 4, "2027-01-01"},  // outside 2026 only weekends count
      {2026, 3, 2, "2026-02-27"},  // Monday to Friday
  };
  for (const Case& c : cases) EXPECT_EQ(text(previous_trading_day(c.y, c.m, c.d)), c.expected);
}

TEST(TradingCalendar, TargetDateTurnsAt1805OnTradingDays) {
  struct Case {
    platform::LocalDateTime now;
    const char* expected;
  };
  const Case cases[] = {
      {at(2026, 3, 2, 18, 4, 59), "2026-02-27"}, {at(2026, 3, 2, 18, 5, 0), "2026-03-02"},
      {at(2026, 3, 2, 0, 30), "2026-02-27"},     {at(2026, 3, 2, 23, 59, 59), "2026-03-02"},
      {at(2026, 3, 2, 19, 0), "2026-03-02"},   // a later hour with a smaller minute
      {at(2026, 3, 7, 20, 0), "2026-03-06"},   // Saturday
      {at(2026, 10, 1, 20, 0), "2026-09-30"},  // closed, though past 18:05
      {at(2026, 2, 24, 9, 0), "2026-02-13"},   // morning after the long holiday
      {at(2026, 2, 24, 18, 5), "2026-02-24"},    {at(2026, 1, 5, 10, 0), "2025-12-31"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_data_date(c.now), c.expected) << fmt::format("{} {}:{}", text(c.now), c.now.hour, c.now.minute);
}

TEST(TradingCalendar, TargetDateAheadIsTheTargetAtTheEndOfTheSpan) {
  using std::chrono::minutes;
  struct Case {
    platform::LocalDateTime now;
    minutes ahead;
    const char* expected;
  };
  const Case cases[] = {
      {at(2026, 3, 2, 18, 0), minutes(5), "2026-03-02"},    // reaches 18:05
      {at(2026, 3, 2, 17, 59), minutes(5), "2026-02-27"},   // stops at 18:04
      {at(2026, 3, 2, 18, 4, 59), minutes(0), "2026-02-27"},  // none: the target itself
      {at(2026, 3, 2, 17, 0), minutes(24 * 60), "2026-03-02"},  // a whole day on, before 18:05 of Tuesday
      {at(2026, 3, 6, 23, 58), minutes(5), "2026-03-06"},   // Friday into Saturday
      {at(2026, 9, 30, 18, 30), minutes(7 * 24 * 60), "2026-09-30"},  // into the October closing
      {at(2026, 12, 31, 23, 50), minutes(20), "2026-12-31"},  // into 2027
      {at(2027, 1, 1, 18, 1), minutes(15), "2027-01-01"},    // a Friday, open in 2027
  };
  for (const Case& c : cases)
    EXPECT_EQ(target_data_date_ahead(c.now, c.ahead), c.expected)
        << fmt::format("{} {}:{} +{}min", text(c.now), c.now.hour, c.now.minute, c.ahead.count());
}

}  // namespace
}  // namespace ostrel
