/*
 * Tests the pure scheduling passes. Each call takes the state and the local time, plus the read
 * time and a run-day predicate for the queue, and returns whether to start a job, how long to
 * sleep and the info lines to log. While more than 300 whole seconds remain a pass sleeps 60 s;
 * after that it sleeps the whole seconds left. It fires when under a second remains, or when it
 * wakes past the target it waited for. The state keeps the last read time and the last run day, so
 * a day fires at most once.
 */
#include "scheduler/schedule_passes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "calendar/trading_calendar.h"
#include "virtual_clock.h"

namespace ostrel {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

platform::LocalDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return {y, mo, d, h, mi, s, ms, 0};
}

// Run-day predicate with no holidays: Saturday (6) and Sunday (0) are excluded, and every other
// day counts.
bool weekdays(int y, int m, int d) {
  const int wd = platform::civil_from_days(platform::days_from_civil(y, m, d)).weekday;
  return wd != 0 && wd != 6;
}

constexpr QueueTime k1500{15, 0, 0};

// 2026-03-02 is a Monday; 2026-03-06 a Friday.
struct QueueCase {
  const char* name;
  QueueTime queue;
  platform::LocalDateTime now;
  bool fires;
  milliseconds sleep;
  std::vector<std::string> lines;  // after the first read's change line
};

// Target 15:00:00: 301 s left still polls; 300.001 s left sleeps 300 s and logs floored minutes
// (0小时5分钟); 299 s logs 4 minutes; 0.6 s left fires. At or after the time, a fresh state fires
// nothing.
TEST(QueueTimePass, RunDayAndWaitTable) {
  // Across midnight the next day's time counts: from Sunday 23:58, Monday's 00:00:30 is 150 s
  // away, but Saturday's is no run day.
  const QueueCase cases[] = {
      {"far before", k1500, at(2026, 3, 2, 9, 0, 0), false, milliseconds(60'000), {}},
      {"301 s before", k1500, at(2026, 3, 2, 14, 54, 59), false, milliseconds(60'000), {}},
      {"300.001 s before",
       k1500,
       at(2026, 3, 2, 14, 54, 59, 999),
       false,
       milliseconds(300'000),
       {"接近队列时间 15:00:00，精确等待 0小时5分钟"}},
      {"299 s before",
       k1500,
       at(2026, 3, 2, 14, 55, 1),
       false,
       milliseconds(299'000),
       {"接近队列时间 15:00:00，精确等待 0小时4分钟"}},
      {"1 s before",
       k1500,
       at(2026, 3, 2, 14, 59, 59),
       false,
       milliseconds(1000),
       {"接近队列时间 15:00:00，精确等待 0小时0分钟"}},
      {"0.6 s before",
       k1500,
       at(2026, 3, 2, 14, 59, 59, 400),
       true,
       milliseconds(60'000),
       {"队列时间 15:00:00 到达，开始执行更新"}},
      {"exactly at", k1500, at(2026, 3, 2, 15, 0, 0), false, milliseconds(60'000), {}},
      {"after", k1500, at(2026, 3, 2, 15, 0, 0, 1), false, milliseconds(60'000), {}},
      {"Friday just before",
       k1500,
       at(2026, 3, 6, 14, 59, 59, 500),
       true,
       milliseconds(60'000),
       {"队列时间 15:00:00 到达，开始执行更新"}},
      {"Saturday just before", k1500, at(2026, 3, 7, 14, 59, 59, 500), false, milliseconds(60'000), {}},
      {"Sunday just before", k1500, at(2026, 3, 8, 14, 59, 59, 500), false, milliseconds(60'000), {}},
      // Just after midnight's queue time on Sunday night: Monday's is near.
      {"Sunday night, Monday 00:00:30",
       {0, 0, 30},
       at(2026, 3, 8, 23, 58, 0),
       false,
       milliseconds(150'000),
       {"接近队列时间 00:00:30，精确等待 0小时2分钟"}},
      {"Friday night, Saturday 00:00:30", {0, 0, 30}, at(2026, 3, 6, 23, 58, 0), false, milliseconds(60'000), {}},
  };
  for (const auto& c : cases) {
    QueueSchedulerState state;
    // The time is marked as already read, so the expected lines leave out the change line.
    state.last_read = c.queue;
    const auto out = queue_time_pass(state, c.queue, c.now, weekdays);
    EXPECT_EQ(out.start_job, c.fires) << c.name;
    EXPECT_EQ(out.sleep, c.sleep) << c.name;
    EXPECT_EQ(out.info_lines, c.lines) << c.name;
  }
}

// With the trading calendar, the run day is the first trading day whose 15:00 is still ahead. From
// 30 September after 15:00, the closure pushes it to 8 October.
TEST(QueueTimePass, RunDayAcrossTheClosedDays) {
  struct Case {
    platform::LocalDateTime now;
    std::int64_t run_day;
  };
  const Case cases[] = {
      {at(2026, 9, 30, 15, 0, 1), platform::days_from_civil(2026, 10, 8)},  // after the time, before the holiday
      {at(2026, 10, 3, 9, 0, 0), platform::days_from_civil(2026, 10, 8)},   // inside it
      {at(2026, 10, 8, 14, 0, 0), platform::days_from_civil(2026, 10, 8)},  // the first day after it
      {at(2026, 9, 30, 14, 0, 0), platform::days_from_civil(2026, 9, 30)},  // before the time
  };
  for (const auto& c : cases) {
    // 0.5 s before the time on each day up to the run day: only the run day fires.
    QueueSchedulerState s;
    EXPECT_FALSE(queue_time_pass(s, k1500, c.now, is_trading_day).start_job);
    for (std::int64_t day = local_day(c.now) + 1; day < c.run_day; ++day) {
      const auto d = platform::civil_from_days(day);
      EXPECT_FALSE(queue_time_pass(s, k1500, at(d.year, d.month, d.day, 14, 59, 59, 500), is_trading_day).start_job);
    }
    const auto target = platform::civil_from_days(c.run_day);
    const auto near =
        queue_time_pass(s, k1500, at(target.year, target.month, target.day, 14, 59, 59, 500), is_trading_day);
    EXPECT_TRUE(near.start_job) << target.month << "-" << target.day;
    EXPECT_EQ(s.last_run_day, c.run_day);
  }
}

// A failed read logs a retry, sleeps 60 s and keeps the last read time, so reading 15:00 again is
// no change.
TEST(QueueTimePass, ChangeLineOnlyOnAChangeAndMissingTimeRetries) {
  QueueSchedulerState s;
  const auto now = at(2026, 3, 2, 9, 0, 0);
  EXPECT_THAT(queue_time_pass(s, k1500, now, weekdays).info_lines, ElementsAre("检测到队列时间更新: 15:00:00"));
  EXPECT_THAT(queue_time_pass(s, k1500, now, weekdays).info_lines, IsEmpty());
  const auto none = queue_time_pass(s, std::nullopt, now, weekdays);
  EXPECT_THAT(none.info_lines, ElementsAre("未读取到队列时间，60秒后重试"));
  EXPECT_EQ(none.sleep, milliseconds(60'000));
  EXPECT_THAT(queue_time_pass(s, k1500, now, weekdays).info_lines, IsEmpty());  // still the same time
  EXPECT_THAT(queue_time_pass(s, QueueTime{16, 5, 9}, now, weekdays).info_lines,
              ElementsAre("检测到队列时间更新: 16:05:09"));
}

// After the day has fired, a later time set the same day neither fires nor starts an exact wait;
// the new time first runs on the next run day.
TEST(QueueTimePass, ChangedTimeAfterTheDaysRunWaitsForTheNextTradingDay) {
  QueueSchedulerState s;
  EXPECT_TRUE(queue_time_pass(s, k1500, at(2026, 3, 2, 14, 59, 59, 500), weekdays).start_job);
  const QueueTime k1600{16, 0, 0};
  EXPECT_FALSE(queue_time_pass(s, k1600, at(2026, 3, 2, 15, 30, 0), weekdays).start_job);
  const auto near = queue_time_pass(s, k1600, at(2026, 3, 2, 15, 59, 59, 500), weekdays);
  EXPECT_FALSE(near.start_job);
  EXPECT_THAT(near.info_lines, IsEmpty());
  EXPECT_TRUE(queue_time_pass(s, k1600, at(2026, 3, 3, 15, 59, 59, 500), weekdays).start_job);
}

// 239.7 s left gives an exact sleep of 239 s. The wake 0.3 s past the waited target fires once,
// and the pass then returns to 60 s polls.
TEST(QueueTimePass, AWakeUpPastTheWaitedTargetFiresThatTargetOnce) {
  QueueSchedulerState s;
  const auto wait = queue_time_pass(s, k1500, at(2026, 3, 2, 14, 56, 0, 300), weekdays);
  ASSERT_EQ(wait.sleep, milliseconds(239'000));
  // The sleep overshot: the clock stands 0.3 s past the target.
  const auto late = queue_time_pass(s, k1500, at(2026, 3, 2, 15, 0, 0, 300), weekdays);
  EXPECT_TRUE(late.start_job);
  EXPECT_THAT(late.info_lines, ElementsAre("队列时间 15:00:00 到达，开始执行更新"));
  EXPECT_EQ(late.sleep, milliseconds(60'000));
  EXPECT_FALSE(queue_time_pass(s, k1500, at(2026, 3, 2, 15, 1, 0, 300), weekdays).start_job);
}

TEST(QueueTimePass, StartedAfterTheTargetWaitsForTheNextDay) {
  QueueSchedulerState s;
  EXPECT_FALSE(queue_time_pass(s, k1500, at(2026, 3, 2, 15, 0, 0, 300), weekdays).start_job);
}

// The exact wait for 15:00 is set at 14:58. After the time changes to 18:00, waking past 15:00 no
// longer fires.
TEST(QueueTimePass, ATimeChangedDuringTheExactWaitDropsTheOldTarget) {
  QueueSchedulerState s;
  (void)queue_time_pass(s, k1500, at(2026, 3, 2, 14, 58, 0), weekdays);
  const auto changed = queue_time_pass(s, QueueTime{18, 0, 0}, at(2026, 3, 2, 15, 0, 0, 200), weekdays);
  EXPECT_FALSE(changed.start_job);
  EXPECT_EQ(changed.sleep, milliseconds(60'000));
}

// The delay is derived from the identifier, and the message splits it: 954 s is 15 minutes 54 s.
TEST(DailyDelay, Vectors) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"abc", 954}, {"default", 321}, {"", 0}, {"0123456789abcdef_0123456789abcdef", 1511}};
  for (const auto& [id, delay] : cases) EXPECT_EQ(daily_delay_seconds(id), delay) << id;
  EXPECT_EQ(daily_delay_message(954), "daily定时器随机延迟: 15分钟54秒");
  EXPECT_EQ(daily_delay_message(321), "daily定时器随机延迟: 5分钟21秒");
  EXPECT_EQ(daily_delay_message(0), "daily定时器随机延迟: 0分钟0秒");
}

// The daily target is 00:01:00 plus the delay, so 954 s gives 00:16:54. At 00:10 (414 s left) the
// pass polls, at 00:12 it sleeps the 294 s left, and from the time on it waits for tomorrow.
TEST(DailyTimerPass, BeforeAndAfterTheDaysTime) {
  struct Case {
    const char* name;
    std::int64_t delay;
    platform::LocalDateTime now;
    bool fires;
    milliseconds sleep;
  };
  // With a delay of 0 the target is 00:01:00, so 23:57 is 240 s before the next run. Weekends and
  // closed days fire like any other day.
  const Case cases[] = {
      {"started 00:10, run 00:16:54 today", 954, at(2026, 3, 2, 0, 10, 0), false, milliseconds(60'000)},
      {"exact wait", 954, at(2026, 3, 2, 0, 12, 0), false, milliseconds(294'000)},
      {"0.5 s before", 954, at(2026, 3, 2, 0, 16, 53, 500), true, milliseconds(60'000)},
      {"at the time: tomorrow's", 954, at(2026, 3, 2, 0, 16, 54), false, milliseconds(60'000)},
      {"started 00:20", 954, at(2026, 3, 2, 0, 20, 0), false, milliseconds(60'000)},
      {"late evening: tomorrow's is near", 0, at(2026, 3, 2, 23, 57, 0), false, milliseconds(240'000)},
      {"delay 0 at 00:00:59.1", 0, at(2026, 3, 2, 0, 0, 59, 100), true, milliseconds(60'000)},
      {"Saturday", 321, at(2026, 3, 7, 0, 6, 20, 1), true, milliseconds(60'000)},
      {"a closed day", 321, at(2026, 10, 1, 0, 6, 20, 999), true, milliseconds(60'000)},
  };
  for (const auto& c : cases) {
    DailyTimerState s{c.delay, std::nullopt, std::nullopt};
    const auto out = daily_timer_pass(s, c.now);
    EXPECT_EQ(out.start_job, c.fires) << c.name;
    EXPECT_EQ(out.sleep, c.sleep) << c.name;
    EXPECT_THAT(out.info_lines, IsEmpty()) << c.name;
  }
}

// 293.3 s left sleeps 293 s. Waking 1.1 s past the target fires, a minute later nothing fires, and
// the day becomes last_run_day.
TEST(DailyTimerPass, AWakeUpPastTheWaitedTargetFiresOnce) {
  DailyTimerState s{954, std::nullopt, std::nullopt};
  ASSERT_EQ(daily_timer_pass(s, at(2026, 3, 2, 0, 12, 0, 700)).sleep, milliseconds(293'000));
  EXPECT_TRUE(daily_timer_pass(s, at(2026, 3, 2, 0, 16, 55, 100)).start_job);
  EXPECT_FALSE(daily_timer_pass(s, at(2026, 3, 2, 0, 17, 55, 100)).start_job);
  EXPECT_EQ(s.last_run_day, platform::days_from_civil(2026, 3, 2));
}

// A wake is a gap of at least 61 whole seconds, so 60.999 s is not one.
TEST(WakeGap, WholeSecondsFromSixtyOne) {
  EXPECT_FALSE(is_wake_gap(milliseconds(5'000)));
  EXPECT_FALSE(is_wake_gap(milliseconds(60'900)));
  EXPECT_FALSE(is_wake_gap(milliseconds(60'999)));
  EXPECT_TRUE(is_wake_gap(milliseconds(61'000)));
  EXPECT_TRUE(is_wake_gap(milliseconds(3'600'000)));
}

// A week of passes on the virtual clock whose sleeps overshoot by up to 1.5 s: every trading
// day's queue run and every day's daily run fire exactly once, within the overshoot of the time.
TEST(SchedulerWeek, EveryRunFiresExactlyOnceDespiteOvershoot) {
  for (std::uint32_t seed : {1u, 7u, 42u}) {
    testsupport::VirtualClock clock(at(2026, 3, 1, 12, 0, 0));  // a Sunday
    std::uint32_t lcg = seed;
    // A linear congruential step lengthens each sleep by 0 to 1534 ms, using two masked bit fields
    // of the state.
    clock.on_sleep = [&](milliseconds d) {
      lcg = lcg * 1'664'525u + 1'013'904'223u;
      return d + milliseconds(lcg >> 8 & 1023) + milliseconds(lcg >> 20 & 511);
    };
    const std::int64_t end = local_ms(at(2026, 3, 8, 23, 59, 0));

    std::map<std::int64_t, std::vector<std::int64_t>> queue_runs, daily_runs;  // day -> fire times
    // The queue pass runs first and then the daily pass, over the same week, with the clock reset
    // in between; each fire is recorded under its local day.
    for (int which = 0; which < 2; ++which) {
      clock.set_local(at(2026, 3, 1, 12, 0, 0));
      QueueSchedulerState q;
      DailyTimerState d{954, std::nullopt, std::nullopt};
      while (local_ms(clock.now_local()) < end) {
        const auto now = clock.now_local();
        const auto out =
            which == 0 ? queue_time_pass(q, QueueTime{15, 30, 0}, now, weekdays) : daily_timer_pass(d, now);
        if (out.start_job) (which == 0 ? queue_runs : daily_runs)[local_day(now)].push_back(local_ms(now));
        clock.sleep_for(out.sleep);
      }
    }

    ASSERT_EQ(queue_runs.size(), 5u) << seed;  // Monday to Friday
    for (const auto& [day, times] : queue_runs) {
      const auto date = platform::civil_from_days(day);
      EXPECT_TRUE(weekdays(date.year, date.month, date.day));
      ASSERT_EQ(times.size(), 1u);
      // The target is counted in local milliseconds. A fire may come up to 1 s early, when under a
      // second remains, or late by at most the 1534 ms overshoot, inside the 1600 ms bound.
      const std::int64_t target = day * 86'400'000 + (15 * 3600 + 30 * 60) * 1000LL;
      EXPECT_GE(times[0], target - 1000);
      EXPECT_LE(times[0], target + 1600);
    }
    // Sunday 1 March's daily time has passed by noon, so the seven runs fall on 2 to 8 March.
    ASSERT_EQ(daily_runs.size(), 7u) << seed;  // Monday to Sunday
    for (const auto& [day, times] : daily_runs) {
      ASSERT_EQ(times.size(), 1u);
      const std::int64_t target = day * 86'400'000 + (60 + 954) * 1000LL;
      EXPECT_GE(times[0], target - 1000);
      EXPECT_LE(times[0], target + 1600);
    }
  }
}

}  // namespace
}  // namespace ostrel
