/*
 * Checks the calendar arithmetic, the system clock and the test-support VirtualClock. Day numbers
 * count 1970-01-01 as day 0 and must convert both ways. The virtual clock keeps a wall time that
 * set_local can jump and a monotonic time that only sleeps advance.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "virtual_clock.h"

namespace {

using platform::LocalDateTime;
using std::chrono::milliseconds;

TEST(Calendar, DaysAndDatesRoundTripWithWeekdays) {
  struct Case {
    int y, m, d;
    std::int64_t days;
    int weekday;
  };
  // Weekday 4 for 1970-01-01, a Thursday, puts Sunday at 0. The cases cover a negative day number,
  // leap days, and 2100, a century year with no 29 February.
  const Case cases[] = {
      {1970, 1, 1, 0, 4},         {1969, 12, 31, -1, 3},   {2000, 2, 29, 11016, 2},
      {2026, 12, 14, 20801, 1},   {2024, 2, 29, 19782, 4}, {2100, 3, 1, 47541, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    const LocalDateTime t = platform::civil_from_days(c.days);
    EXPECT_EQ(t.year, c.y);
    EXPECT_EQ(t.month, c.m);
    EXPECT_EQ(t.day, c.d);
    EXPECT_EQ(t.weekday, c.weekday) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(SystemClock, LocalTimeAgreesWithTheFormattedWallClockAndMonotonicTimeMovesForward) {
  auto& clock = platform::system_clock();
  const auto before = clock.monotonic();
  const LocalDateTime now = clock.now_local();
  const std::string formatted = platform::format_local_time(clock.now_unix_ms() / 1000, "%Y-%m-%d");
  char expected[16];
  std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", now.year, now.month, now.day);
  EXPECT_EQ(formatted, expected);  // fails only if the test runs across midnight
  clock.sleep_for(milliseconds(20));
  EXPECT_GE(clock.monotonic() - before, milliseconds(20));
}

TEST(VirtualClock, SleepsMoveBothClocksAndAWallJumpMovesOnlyTheWallClock) {
  testsupport::VirtualClock clock(LocalDateTime{2026, 3, 6, 23, 59, 59, 500});
  const auto mono0 = clock.monotonic();
  clock.sleep_for(milliseconds(600));
  LocalDateTime t = clock.now_local();
  // 23:59:59.500 plus 600 ms crosses midnight into 00:00:00.100 the next day, and the weekday
  // follows the new date.
  EXPECT_EQ((LocalDateTime{2026, 3, 7, 0, 0, 0, 100, 6}), t);  // a Saturday
  EXPECT_EQ(clock.monotonic() - mono0, milliseconds(600));
  // Jumping the wall clock leaves monotonic time where it was; two days after Saturday's 6 wraps
  // round to 1.
  clock.set_local(LocalDateTime{2026, 3, 9, 8, 0, 0, 0});
  EXPECT_EQ(clock.now_local().weekday, 1);
  EXPECT_EQ(clock.monotonic() - mono0, milliseconds(600));
  // The hook's result is how far the clock moves, so the 100 ms asked becomes 130 and monotonic
  // time reaches 600 + 130 = 730 ms. sleeps() still records the 100 asked.
  clock.on_sleep = [](milliseconds d) { return d + milliseconds(30); };
  clock.sleep_for(milliseconds(100));
  EXPECT_EQ(clock.monotonic() - mono0, milliseconds(730));
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(600), milliseconds(100)}));
}

}  // namespace
