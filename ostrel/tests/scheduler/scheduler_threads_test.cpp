/*
 * Tests the scheduler ticks that wrap the passes. Each tick reads through the JobContext, logs
 * under its task name, starts jobs through ctx.start_thread and sleeps on the fake clock.
 * JobHarness records log lines, events and step calls in one ordered transcript. The queue tick
 * reads config.ini, and the daily timer takes its delay from the machine code at start. The wake
 * watch measures a 5 s sleep on the monotonic clock.
 */
#include "scheduler/scheduler_threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "job_harness.h"

namespace ostrel {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::JobHarness;

std::vector<std::string> logs_of(const std::vector<std::string>& transcript) {
  std::vector<std::string> out;
  for (const auto& line : transcript)
    if (line.starts_with("log ")) out.push_back(line);
  return out;
}

TEST(QueueTimeTick, ReadsConfigLogsAndStartsTheQueueJobOnce) {
  JobHarness h(testing::monday_at(14, 53, 30, 250));
  testsupport::write_file(h.fake.data_dir() / "config.ini", "[AUTH]\nmachine_code = x\n[QUEUE]\nqueue_time = 15:00\n");
  const auto ctx = h.context();
  QueueSchedulerState state;
  for (int i = 0; i < 6; ++i) queue_time_tick(ctx, state);
  // 389 s and 329 s left: polls; 269 s: the exact wait; then the arrival and polls.
  EXPECT_THAT(h.fake.clock.sleeps(), ElementsAre(milliseconds(60'000), milliseconds(60'000), milliseconds(269'000),
                                                 milliseconds(60'000), milliseconds(60'000), milliseconds(60'000)));
  // The inline start_thread runs the job inside the tick. Its START, SUCCESS and END lines
  // therefore follow the arrival line, and SUCCESS joins both step results with "; ".
  EXPECT_THAT(logs_of(h.transcript()),
              ElementsAre("log [queue] [INFO] 检测到队列时间更新: 15:00:00",
                          "log [queue] [INFO] 接近队列时间 15:00:00，精确等待 0小时4分钟",
                          "log [queue] [INFO] 队列时间 15:00:00 到达，开始执行更新",  //
                          "log [queue] [START] 开始执行", "log [queue] [SUCCESS] 配置已更新; 数据已同步",
                          "log [queue] [END] 执行完成"));
  EXPECT_EQ(h.threads_started, 1);

  // With config.ini gone the next read fails, and the tick logs the 60 s retry.
  std::filesystem::remove(h.fake.data_dir() / "config.ini");
  queue_time_tick(ctx, state);
  EXPECT_EQ(logs_of(h.transcript()).back(), "log [queue] [INFO] 未读取到队列时间，60秒后重试");
}

TEST(DailyTimer, LogsItsDelayOnceFromTheIdentifierOrDefault) {
  struct Case {
    platform::Result<std::string> code;
    std::int64_t delay;
    const char* line;
  };
  // A failed machine-code read gets the delay of the identifier "default" (321 s), while an empty
  // code is used as is and gives 0 s. Starting the timer logs only that line.
  const Case cases[] = {
      {std::string("abc"), 954, "log [daily] [INFO] daily定时器随机延迟: 15分钟54秒"},
      {platform::fail("未找到MACHINE_CODE"), 321, "log [daily] [INFO] daily定时器随机延迟: 5分钟21秒"},
      {std::string(""), 0, "log [daily] [INFO] daily定时器随机延迟: 0分钟0秒"}};
  for (const auto& c : cases) {
    JobHarness h;
    h.fake.machine_code = c.code;
    const auto state = start_daily_timer(h.context());
    EXPECT_EQ(state.delay_seconds, c.delay);
    EXPECT_THAT(logs_of(h.transcript()), ElementsAre(c.line));
  }
}

TEST(DailyTimer, RunsTheDailyJobAfterMidnightEveryDay) {
  JobHarness h({2026, 3, 6, 23, 0, 0, 0, 5});  // Friday evening
  h.fake.machine_code = std::string("abc");
  const auto ctx = h.context();
  auto state = start_daily_timer(ctx);
  // From Friday 23:00 to Monday 01:00, the daily time 00:16:54 passes on Saturday, Sunday and
  // Monday, so three jobs start.
  while (h.fake.clock.now_unix_ms() < platform::days_from_civil(2026, 3, 9) * 86'400'000 + 3'600'000)
    daily_timer_tick(ctx, state);
  std::vector<std::string> starts;
  for (const auto& line : h.transcript())
    if (line.starts_with("log [daily] [START]")) starts.push_back(line);
  EXPECT_EQ(starts.size(), 3u);  // Saturday, Sunday and Monday
  EXPECT_EQ(h.threads_started, 3);
}

TEST(WakeWatch, GapsOnTheMonotonicClock) {
  struct Case {
    const char* name;
    milliseconds tick;  // what the 5-s sleep really took
    bool wall_jump;
    bool wake;
  };
  // The watch asks for 5 s each time, and the hook returns what the sleep took. Only a monotonic
  // gap of 61 s or more is a wake, so an hour's jump of the wall clock over a 5 s step is none.
  const Case cases[] = {{"normal tick", milliseconds(5'000), false, false},
                        {"60.9 s", milliseconds(60'900), false, false},
                        {"61.0 s", milliseconds(61'000), false, true},
                        {"an hour's suspend", milliseconds(3'605'000), false, true},
                        {"wall clock set an hour on", milliseconds(5'000), true, false}};
  for (const auto& c : cases) {
    JobHarness h;
    const auto ctx = h.context();
    auto state = start_wake_watch(ctx);
    h.fake.clock.on_sleep = [&](milliseconds requested) {
      EXPECT_EQ(requested, milliseconds(5'000));
      if (c.wall_jump) h.fake.clock.set_local(testing::monday_at(11, 0));
      return c.tick;
    };
    std::atomic<bool> check_busy{false};
    // A wake starts one job thread and leaves check_busy clear.
    EXPECT_EQ(wake_watch_tick(ctx, state, check_busy), c.wake) << c.name;
    EXPECT_EQ(h.threads_started, c.wake ? 1 : 0) << c.name;
    EXPECT_FALSE(check_busy);
    // The next normal tick is no wake.
    h.fake.clock.on_sleep = nullptr;
    EXPECT_FALSE(wake_watch_tick(ctx, state, check_busy)) << c.name;
  }
}

TEST(WakeWatch, AWakeReportsAroundTheJobAndStartsNoSecondJobWhileOneRuns) {
  JobHarness h;
  const auto ctx = h.context();
  auto state = start_wake_watch(ctx);
  h.fake.clock.suspend(milliseconds(7'200'000));
  EXPECT_TRUE(wake_watch_tick(ctx, state, wake_check_busy()));
  // After a 2 h suspend, the watch logs START and reports the wake. The job then logs its own
  // START and reports with busy set (the "* " mark), and the watch reports success and logs END
  // last.
  const auto t = h.transcript();
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[0], "log [wake] [START] 开始执行");
  EXPECT_EQ(t[1], "event wake start 系统唤醒，开始检查数据");
  EXPECT_EQ(t[2], "log [wake] [START] 开始执行");  // the job's own
  EXPECT_EQ(t[3], "* event wake start 开始 wake 更新任务");
  EXPECT_EQ(t[t.size() - 2], "event wake success 系统唤醒检查执行完毕");
  EXPECT_EQ(t.back(), "log [wake] [END] 执行完成");

  JobHarness busy;
  busy.busy = true;  // a manual job runs
  const auto busy_ctx = busy.context();
  auto busy_state = start_wake_watch(busy_ctx);
  busy.fake.clock.suspend(milliseconds(61'000));
  // While another job holds busy, the watch still reports start and success, both marked busy, but
  // starts no thread.
  EXPECT_TRUE(wake_watch_tick(busy_ctx, busy_state, wake_check_busy()));
  EXPECT_THAT(busy.transcript(), ElementsAre("log [wake] [START] 开始执行", "* event wake start 系统唤醒，开始检查数据",
                                             "* event wake success 系统唤醒检查执行完毕", "log [wake] [END] 执行完成"));
  EXPECT_EQ(busy.threads_started, 0);
}

TEST(WakeWatch, AWakeFoundWhileTheCheckIsHeldIsNotHandled) {
  JobHarness h;
  const auto ctx = h.context();
  auto state = start_wake_watch(ctx);
  h.fake.clock.suspend(milliseconds(100'000));
  std::atomic<bool> check_busy{true};
  // When the check flag is already held, the tick returns false, writes nothing and leaves the
  // flag set.
  EXPECT_FALSE(wake_watch_tick(ctx, state, check_busy));
  EXPECT_THAT(h.transcript(), IsEmpty());
  EXPECT_TRUE(check_busy);
}

// The job starts in the event log, by the date of their line: "YYYY-MM-DD HH:MM:SS".
std::map<std::string, std::vector<std::string>> job_starts(const std::filesystem::path& log, std::string_view task) {
  std::map<std::string, std::vector<std::string>> starts;
  std::istringstream lines(testsupport::read_file(log));
  const std::string marker = "] [" + std::string(task) + "] [START]";
  for (std::string line; std::getline(lines, line);)
    if (line.find(marker) != std::string::npos) starts[line.substr(1, 10)].push_back(line.substr(12, 8));
  return starts;
}

// Both loops for a week on a virtual clock whose sleeps overshoot by up to 1.5 s, over the
// National Day closure (2026-10-01 to 10-07): the queue job runs on each trading day once, the
// daily job on every day once, each within the overshoot of its time.
TEST(SchedulerLoops, AWeekWithOvershootingSleeps) {
  const platform::LocalDateTime start{2026, 9, 27, 12, 0, 0, 0, 0};  // a Sunday
  // The week runs from Sunday 27 September at noon to 23:53:20 on 4 October.
  const std::int64_t end_ms = platform::days_from_civil(2026, 10, 4) * 86'400'000 + 86'000'000;
  for (const bool queue : {true, false}) {
    JobHarness h(start);
    std::uint32_t lcg = 12345;
    h.fake.clock.on_sleep = [&](milliseconds d) {
      lcg = lcg * 1'664'525u + 1'013'904'223u;
      // The overshoot here is 0 to 1278 ms.
      return d + milliseconds(lcg >> 16 & 1023) + milliseconds(lcg >> 8 & 255);
    };
    testsupport::write_file(h.fake.data_dir() / "config.ini",
                            "[AUTH]\nmachine_code = abc\n[QUEUE]\nqueue_time = 15:30:00\n");
    h.fake.machine_code = std::string("abc");
    const auto ctx = h.context();
    QueueSchedulerState queue_state;
    DailyTimerState daily_state;
    // Only the daily loop needs start_daily_timer, which sets its delay from the machine code.
    if (!queue) daily_state = start_daily_timer(ctx);
    while (h.fake.clock.now_unix_ms() < end_ms) {
      if (queue)
        queue_time_tick(ctx, queue_state);
      else
        daily_timer_tick(ctx, daily_state);
    }
    const auto starts = job_starts(h.fake.event_log(), queue ? "queue" : "daily");
    std::vector<std::string> days;
    for (const auto& [day, times] : starts) {
      days.push_back(day);
      ASSERT_EQ(times.size(), 1u) << day;
      // Started at the time, or at most the overshoot after it (00:16:54 is 00:01:00 + 954 s).
      EXPECT_THAT(times[0], ::testing::AnyOf(queue ? "15:29:59" : "00:16:53", queue ? "15:30:00" : "00:16:54",
                                             queue ? "15:30:01" : "00:16:55"))
          << day;
    }
    // The queue job runs only on the trading days before the closure, while the daily job runs on
    // closed days too.
    if (queue)
      EXPECT_THAT(days, ElementsAre("2026-09-28", "2026-09-29", "2026-09-30"));
    else
      EXPECT_THAT(days, ElementsAre("2026-09-28", "2026-09-29", "2026-09-30", "2026-10-01", "2026-10-02", "2026-10-03",
                                    "2026-10-04"));
    // No job is left holding the busy flag.
    EXPECT_FALSE(h.busy);
  }
}

}  // namespace
}  // namespace ostrel
