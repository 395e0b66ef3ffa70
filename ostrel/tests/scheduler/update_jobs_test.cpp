/*
 * Drives the three update jobs through JobHarness, which gathers log lines, GUI events, step calls
 * and completions into one ordered transcript and exposes the shared busy flag. Each job case sets
 * the flag as a successful start would, runs one job and checks its report sequence: START log,
 * start event, a progress event and a call for the config step and then the data step, the final
 * success or error, END log and a completion. The manual and scheduled jobs are expected to free
 * the flag and the start-up job to leave it alone. Later cases throw from steps, the clock and the
 * sink, then test admission through start_update_job and take_busy_flag, ending with real threads.
 */
#include "scheduler/update_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "job_harness.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Gate;
using testing::JobHarness;

// Lets a step lambda return a failed Result carrying the given text in one expression.
platform::Result<std::string> fails(std::string text) { return platform::fail(std::move(text)); }

TEST(UpdateJob, ScheduledJobBothStepsSucceed) {
  JobHarness h;
  h.busy = true;  // as start_update_job leaves it
  // force false reaches each step as "unforced", and the task name "queue" labels every log line
  // and event of the run.
  run_update_job(h.context(), "queue", false);
  EXPECT_THAT(h.transcript(), ElementsAre("log [queue] [START] 开始执行",  //
                                          "* event queue start 开始 queue 更新任务",
                                          "* event queue progress 正在更新配置...",  //
                                          "step config unforced",
                                          "* event queue progress 正在同步数据...",  //
                                          "step data unforced", "log [queue] [SUCCESS] 配置已更新; 数据已同步",
                                          "event queue success 配置已更新; 数据已同步",  // flag already free
                                          "log [queue] [END] 执行完成", "update_completed 配置已更新; 数据已同步"));
  EXPECT_FALSE(h.busy);
}

// In a scheduled job a failed config step sends its error event before its ERROR log line, the
// reverse of the manual job below. The data step still runs, and the final error and the
// completion take the config step's text after their fixed prefix.
TEST(UpdateJob, ScheduledStepFailureSendsTheEventBeforeTheLogLine) {
  JobHarness h;
  h.busy = true;
  // Only the config step fails; the data step keeps the harness default, which the transcript
  // shows passing with no report of its own.
  h.config = [](bool) { return fails("网络错误"); };
  run_update_job(h.context(), "wake", false);
  EXPECT_THAT(h.transcript(), ElementsAre("log [wake] [START] 开始执行",  //
                                          "* event wake start 开始 wake 更新任务",
                                          "* event wake progress 正在更新配置...",  //
                                          "step config unforced", "* event wake error 配置更新失败: 网络错误",
                                          "log [wake] [ERROR] 配置更新失败: 网络错误",
                                          "* event wake progress 正在同步数据...",  //
                                          "step data unforced",
                                          "log [wake] [ERROR] 网络错误",  //
                                          "event wake error 更新失败: 网络错误",
                                          "log [wake] [END] 执行完成",  //
                                          "update_completed 更新失败: 网络错误"));
  EXPECT_FALSE(h.busy);
}

// In the manual job both steps are forced and each failure is logged before its event. With two
// failures, the final error and the completion carry only the first step's text (甲), not the data
// step's.
TEST(UpdateJob, ManualJobWithTwoFailuresLogsFirstAndKeepsTheConfigurationText) {
  JobHarness h;
  h.busy = true;
  h.config = [](bool) { return fails("甲"); };
  h.data = [](bool) { return fails("乙"); };
  manual_update_job(h.context());
  EXPECT_THAT(h.transcript(), ElementsAre("log [manual] [START] 开始执行",  //
                                          "* event manual start 用户手动启动更新",
                                          "* event manual progress 正在更新配置...",  //
                                          "step config forced", "log [manual] [ERROR] 配置更新失败: 甲",
                                          "* event manual error 配置更新失败: 甲",
                                          "* event manual progress 正在同步数据...",  //
                                          "step data forced",
                                          "log [manual] [ERROR] 数据同步失败: 乙",  //
                                          "* event manual error 数据同步失败: 乙",
                                          "log [manual] [ERROR] 甲",  //
                                          "event manual error 更新失败: 甲",
                                          "log [manual] [END] 执行完成",  //
                                          "update_completed 更新失败: 甲"));
  EXPECT_FALSE(h.busy);
}

// The start-up job first sleeps 500 ms on the harness clock and forces both steps. It reports its
// failure under its own prefix and ends with a completion event whose text does not depend on the
// outcome.
TEST(UpdateJob, StartupJobWaitsIgnoresTheFlagAndAlwaysSendsItsFixedCompletion) {
  JobHarness h;
  h.busy = true;  // held by another job: the start-up job neither waits for it nor frees it
  h.data = [](bool) { return fails("数据库日期不是目标日期"); };
  startup_update_job(h.context());
  EXPECT_THAT(h.fake.clock.sleeps(), ElementsAre(std::chrono::milliseconds(500)));
  EXPECT_THAT(h.transcript(),
              ElementsAre("log [startup] [START] 开始执行",  //
                          "* event startup start 应用启动，开始强制更新",
                          "* event startup progress 正在更新配置...",  //
                          "step config forced",
                          "* event startup progress 正在同步数据...",  //
                          "step data forced", "log [startup] [ERROR] 数据同步失败: 数据库日期不是目标日期",
                          "* event startup error 数据同步失败: 数据库日期不是目标日期",
                          "log [startup] [ERROR] 数据库日期不是目标日期",
                          "* event startup error 启动更新失败: 数据库日期不是目标日期",
                          "log [startup] [END] 执行完成",  //
                          "* startup_update_completed 启动时强制更新完成"));
  EXPECT_TRUE(h.busy);

  // A fresh harness whose steps keep their defaults: the completion text matches the failing
  // run's.
  JobHarness ok;
  startup_update_job(ok.context());
  EXPECT_EQ(ok.transcript().back(), "startup_update_completed 启动时强制更新完成");
  // Counting from the end, the transcript holds the completion, the END log line and, third from
  // last, the success event.
  EXPECT_EQ(ok.transcript()[ok.transcript().size() - 3], "event startup success 配置已更新; 数据已同步");
}

// A std::exception thrown from a step becomes that step's failure text through what(). Anything
// else thrown, here an int, becomes a fixed unknown-error text, and the job still reaches its END
// line and its completion.
TEST(UpdateJob, AThrowingStepIsAFailedStepAndTheJobEndsNormally) {
  JobHarness h;
  h.busy = true;
  h.config = [](bool) -> platform::Result<std::string> { throw std::runtime_error("bad_alloc somewhere"); };
  h.data = [](bool) -> platform::Result<std::string> { throw 42; };
  run_update_job(h.context(), "daily", false);
  const auto t = h.transcript();
  EXPECT_THAT(t, ::testing::Contains("log [daily] [ERROR] 配置更新失败: bad_alloc somewhere"));
  EXPECT_THAT(t, ::testing::Contains("log [daily] [ERROR] 数据同步失败: 未知错误"));
  // Second from last is the END line, so neither throw cut the job short.
  EXPECT_EQ(t[t.size() - 2], "log [daily] [END] 执行完成");
  EXPECT_EQ(t.back(), "update_completed 更新失败: bad_alloc somewhere");
  EXPECT_FALSE(h.busy);
}

// A clock that fails when read: the job faults outside its steps (in its own logging).
class FailingClock final : public platform::Clock {
 public:
  // good_reads is how many now_local calls pass through to inner before each later call throws;
  // the other members only forward to inner.
  explicit FailingClock(platform::Clock& inner, int good_reads) : inner_(inner), good_reads_(good_reads) {}
  platform::LocalDateTime now_local() const override {
    // Post-decrement: with good_reads 3 the first three reads succeed and the fourth throws; with
    // 0 the very first read throws.
    if (good_reads_-- <= 0) throw std::runtime_error("clock failed");
    return inner_.now_local();
  }
  std::int64_t now_unix_ms() const override { return inner_.now_unix_ms(); }
  std::chrono::milliseconds monotonic() const override { return inner_.monotonic(); }
  void sleep_for(std::chrono::milliseconds d) override { inner_.sleep_for(d); }

 private:
  platform::Clock& inner_;
  // Mutable because now_local is const yet has to count its reads.
  mutable int good_reads_;
};

// The throwing read comes in the job's own reporting rather than in a step. The job catches it,
// frees the flag and sends update_completed with the fault's what() text after the failure prefix.
TEST(UpdateJob, AFaultOutsideTheStepsStillFreesTheFlagAndSendsTheCompletion) {
  JobHarness h;
  h.busy = true;
  auto ctx = h.context();
  FailingClock clock(h.fake.clock, 3);  // START line, start event and first progress event
  ctx.env.clock = &clock;
  run_update_job(ctx, "queue", false);
  EXPECT_FALSE(h.busy);
  const auto events = h.fake.sink.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "update_completed");
  EXPECT_EQ(events.back().payload, "更新失败: clock failed");
}

// Every report of the job fails, those of its fault path and its end included: it still frees
// its flag, tries its completion and returns.
TEST(UpdateJob, AJobWhoseEveryReportFailsStillEndsAndFreesTheFlag) {
  JobHarness h;
  h.busy = true;
  auto ctx = h.context();
  // No good reads: the first clock read throws, so no log line gets written.
  FailingClock clock(h.fake.clock, 0);
  ctx.env.clock = &clock;
  std::vector<std::string> tried;
  // Records each event name that reaches the sink and then throws. Only update_completed is
  // expected here, since the earlier events fail before reaching the sink.
  h.fake.sink.on_emit = [&tried](std::string_view event, const platform::gui::Json&) {
    tried.emplace_back(event);
    throw std::runtime_error("closed");
  };
  run_update_job(ctx, "queue", false);
  EXPECT_FALSE(h.busy);
  EXPECT_THAT(tried, ::testing::ElementsAre("update_completed"));
  EXPECT_FALSE(std::filesystem::exists(h.fake.event_log()));  // every line lost with the clock
}

// The flag is already held, so start_update_job starts no thread, reports nothing and leaves the
// flag set.
TEST(StartUpdateJob, ARefusedStartLeavesNoTrace) {
  JobHarness h;
  h.busy = true;
  start_update_job(h.context(), false, "queue");
  EXPECT_EQ(h.threads_started, 0);
  EXPECT_THAT(h.transcript(), ::testing::IsEmpty());
  EXPECT_TRUE(h.busy);
}

// h.context() runs the started job to its end before start_update_job returns, which the checks
// right after the call rely on.
TEST(StartUpdateJob, AFreeFlagIsTakenAndTheJobRunsWithTheCallersTaskAndForce) {
  JobHarness h;
  bool busy_during_step = false;
  h.config = [&](bool) -> platform::Result<std::string> {
    // Read inside the step, this shows the flag was taken before the job ran and was held while it
    // ran.
    busy_during_step = h.busy;
    return std::string("ok");
  };
  start_update_job(h.context(), false, "daily");
  EXPECT_EQ(h.threads_started, 1);
  EXPECT_TRUE(busy_during_step);
  EXPECT_FALSE(h.busy);
  EXPECT_EQ(h.transcript().front(), "log [daily] [START] 开始执行");
  EXPECT_THAT(h.transcript(), ::testing::Contains("step data unforced"));
}

// When start_thread throws, the flag taken for the job is released before the exception reaches
// the caller.
TEST(StartUpdateJob, AThreadStartThatThrowsFreesTheFlag) {
  JobHarness h;
  auto ctx = h.context();
  ctx.start_thread = [](std::function<void()>) { throw std::bad_alloc(); };
  EXPECT_THROW(start_update_job(ctx, false, "queue"), std::bad_alloc);
  EXPECT_FALSE(h.busy);
}

// A take succeeds only on a false-to-true change: a second take fails until the flag is cleared.
TEST(TakeBusyFlag, OnlyFromFree) {
  std::atomic<bool> flag{false};
  EXPECT_TRUE(take_busy_flag(flag));
  EXPECT_FALSE(take_busy_flag(flag));
  flag = false;
  EXPECT_TRUE(take_busy_flag(flag));
}

// Real threads from here on.

TEST(StartUpdateJobRace, SixteenSimultaneousCallsStartOneJob) {
  // Each of twenty rounds releases sixteen callers together through a latch and must start exactly
  // one job. That job blocks in its config step on its round's gate, so the flag stays held until
  // every caller has returned.
  constexpr int kRounds = 20;
  JobHarness h;
  std::vector<std::unique_ptr<Gate>> gates;  // one per round: its job blocks until all callers are done
  for (int i = 0; i < kRounds; ++i) gates.push_back(std::make_unique<Gate>());
  std::atomic<int> config_calls{0};
  h.config = [&](bool) -> platform::Result<std::string> {
    // Post-increment gives job n gate n: the first job waits on gate 0, the second on gate 1.
    gates[static_cast<std::size_t>(config_calls++)]->wait();
    return std::string("ok");
  };
  const auto ctx = h.context(false);
  for (int round = 0; round < kRounds; ++round) {
    std::latch go(16);
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i)
      callers.emplace_back([&] {
        go.arrive_and_wait();
        start_update_job(ctx, false, "queue");
      });
    for (auto& t : callers) t.join();
    // Confirms the round's one job is parked in its step before the counts are read.
    ASSERT_TRUE(gates[static_cast<std::size_t>(round)]->wait_for_waiters(1));
    EXPECT_EQ(h.threads_started, round + 1);
    EXPECT_EQ(config_calls, round + 1);
    EXPECT_TRUE(h.busy);
    gates[static_cast<std::size_t>(round)]->open();
    // Waits for this round's completion so the next round begins with the flag free.
    ASSERT_TRUE(h.wait_for_completions(static_cast<std::size_t>(round + 1)));
    EXPECT_FALSE(h.busy);  // freed before the completion was sent
  }
}

// With the flag already set, the manual job runs on a real thread through start_thread directly.
// Its data step throws std::logic_error, yet the flag is still freed.
TEST(ManualUpdateRace, AJobThatThrowsOnItsThreadFreesTheFlag) {
  JobHarness h;
  h.busy = true;
  h.data = [](bool) -> platform::Result<std::string> { throw std::logic_error("step fault"); };
  const auto ctx = h.context(false);
  ctx.start_thread([ctx] { manual_update_job(ctx); });
  ASSERT_TRUE(h.wait_for_completions(1));
  EXPECT_FALSE(h.busy);
  EXPECT_TRUE(take_busy_flag(h.busy));  // the next job is admitted
}

}  // namespace
}  // namespace ostrel
