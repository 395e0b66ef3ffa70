#include "scheduler/update_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"
#include "scheduler/update_runs.h"

namespace ostrel {
namespace {

using namespace std::string_literals;
using testing::Gate;
using testing::JobHarness;

TEST(GetSyncLog, MissingFileNamesTheFullPathWithoutADatabaseQuery) {
  testing::FakeUpdateEnv fake(testing::monday_at(10, 0));
  const auto reply = get_sync_log(fake.env());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "错误: 无法读取日志文件\n" + (fake.data_dir() / "sync_log.ini").string());
  EXPECT_TRUE((fake.data_dir() / "sync_log.ini").is_absolute());
  EXPECT_TRUE(fake.queried_codes.empty());
}

TEST(GetSyncLog, UnreadableFilesFailLikeAMissingOne) {
  testing::FakeUpdateEnv fake(testing::monday_at(10, 0));
  testsupport::write_file(fake.data_dir() / "sync_log.ini", "[同步日志]\n\xC3\x28\n");  // not UTF-8
  EXPECT_FALSE(get_sync_log(fake.env()));
  std::filesystem::remove(fake.data_dir() / "sync_log.ini");
  std::filesystem::create_directory(fake.data_dir() / "sync_log.ini");
  EXPECT_FALSE(get_sync_log(fake.env()));
  EXPECT_TRUE(fake.queried_codes.empty());
}

TEST(GetSyncLog, DateLineThenTheFileByteForByte) {
  struct Case {
    const char* name;
    std::string file;
    platform::Result<std::string> machine_code;
    platform::Result<std::string> latest;
    std::string expected;
    std::string queried_code;
  };
  const std::string log =
      "[2026-03-02 18:30:01] 数据同步成功\n[同步日志]\r\n上次同步时间 = 2026-03-02 18:30:00\n详情 = a\n  b  "s;
  const Case cases[] = {
      {"a date", log, "code-1", "2026-03-02", "本地数据库最新日期: 2026-03-02\n" + log, "code-1"},
      {"empty file", "", "code-1", "2026-03-02", "本地数据库最新日期: 2026-03-02\n", "code-1"},
      {"empty table", log, "code-1", "", "本地数据库最新日期: N/A\n" + log, "code-1"},
      {"database failure", log, "code-1", platform::fail("打开数据库失败"), "本地数据库最新日期: N/A\n" + log,
       "code-1"},
      {"no identifier", "x", platform::fail("未找到MACHINE_CODE"), platform::fail("预编译失败: file is not a database"),
       "本地数据库最新日期: N/A\nx", "unknown"},
      {"NUL bytes kept", "a\0b"s, "c", "2026-01-05", "本地数据库最新日期: 2026-01-05\na\0b"s, "c"},
  };
  for (const auto& c : cases) {
    testing::FakeUpdateEnv fake(testing::monday_at(10, 0));
    testsupport::write_file(fake.data_dir() / "sync_log.ini", c.file);
    fake.machine_code = c.machine_code;
    fake.latest_date = c.latest;
    const auto reply = get_sync_log(fake.env());
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(*reply, c.expected) << c.name;
    EXPECT_THAT(fake.queried_codes, ::testing::ElementsAre(c.queried_code)) << c.name;
  }
}

TEST(ManualUpdateAllData, AcceptedThenRefusedWhileTheJobRunsThenAcceptedAgain) {
  JobHarness h;
  Gate gate;
  h.config = [&](bool) -> platform::Result<std::string> {
    gate.wait();
    return std::string("ok");
  };
  const auto ctx = h.context(false);
  EXPECT_EQ(manual_update_all_data(ctx), std::string("正在更新中，请稍候..."));
  const auto refused = manual_update_all_data(ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "更新或同步已在进行中，请稍候。");
  start_update_job(ctx, false, "queue");  // a scheduler firing meanwhile is dropped too
  ASSERT_TRUE(gate.wait_for_waiters(1));
  EXPECT_EQ(h.threads_started, 1);
  gate.open();
  ASSERT_TRUE(h.wait_for_completions(1));
  EXPECT_EQ(manual_update_all_data(ctx), std::string("正在更新中，请稍候..."));
  ASSERT_TRUE(h.wait_for_completions(2));
  EXPECT_EQ(h.threads_started, 2);
  for (const auto& line : h.transcript()) EXPECT_EQ(line.find("queue"), std::string::npos) << line;
}

TEST(ManualUpdateAllData, AcceptedWhileTheStartupJobRuns) {
  JobHarness h;
  Gate gate;
  std::atomic<int> calls{0};
  h.config = [&](bool) -> platform::Result<std::string> {
    if (calls++ == 0) gate.wait();  // the start-up job's first step blocks
    return std::string("ok");
  };
  const auto ctx = h.context(false);
  ctx.start_thread([ctx] { startup_update_job(ctx); });
  ASSERT_TRUE(gate.wait_for_waiters(1));
  EXPECT_EQ(manual_update_all_data(ctx), std::string("正在更新中，请稍候..."));
  ASSERT_TRUE(h.wait_for_completions(1));  // the manual job finishes beside it
  gate.open();
  ASSERT_TRUE(h.wait_for_completions(2));
  EXPECT_FALSE(h.busy);
}

// A launcher whose first child blocks until the test lets it go, and which notes how many children
// ran at once. Every child fails to start, so each run ends after one launch.
class OverlapLauncher final : public platform::Launcher {
 public:
  platform::Result<platform::LaunchResult> run(const platform::LaunchSpec& spec) override {
    const int now = ++in_flight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard lock(mutex);
      programs.push_back(spec.program.filename().string());
    }
    if (launches++ == 0) first.wait();
    --in_flight;
    return platform::fail("Exec format error (os error 8)");
  }
  std::atomic<int> in_flight{0}, most{0}, launches{0};
  Gate first;
  std::mutex mutex;
  std::vector<std::string> programs;
};

TEST(ManualUpdateAllData, ChildRunsOfTheManualAndTheStartupJobNeverOverlap) {
  JobHarness h;
  for (auto exe : {kUpdaterExe, kClientExe}) testsupport::write_file(h.fake.data_dir() / exe, "");
  OverlapLauncher launcher;
  auto ctx = h.context(false);
  ctx.env.launcher = &launcher;
  ctx.config_update = run_config_update;
  ctx.data_sync = run_data_sync;

  ctx.start_thread([ctx] { startup_update_job(ctx); });
  ASSERT_TRUE(launcher.first.wait_for_waiters(1));  // the start-up job's updater runs
  EXPECT_EQ(manual_update_all_data(ctx), std::string("正在更新中，请稍候..."));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(launcher.launches, 1);  // the manual job waits for the running child
  launcher.first.open();
  ASSERT_TRUE(h.wait_for_completions(2));
  EXPECT_EQ(launcher.most, 1);
  EXPECT_EQ(launcher.launches, 4);
  EXPECT_EQ(launcher.programs.front(), kUpdaterExe);
  EXPECT_FALSE(h.busy);
  // Each job still reports both of its step failures in its own words.
  const auto t = h.transcript();
  EXPECT_THAT(
      t, ::testing::Contains("log [startup] [ERROR] 配置更新失败: 执行配置程序失败: Exec format error (os error 8)"));
  EXPECT_THAT(
      t, ::testing::Contains("log [manual] [ERROR] 数据同步失败: 执行同步程序失败: Exec format error (os error 8)"));
}

}  // namespace
}  // namespace ostrel
