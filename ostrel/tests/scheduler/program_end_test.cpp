// An update job that the tray host's own end cuts short: whatever step it was in, the run is not
// judged, so nothing more reaches the event log, the status line or the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "scheduler/update_jobs.h"
#include "scheduler/update_runs.h"
#include "update_fakes.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

// A status line that an earlier run left on top of sync_log.ini.
const std::string kEarlierLog = "[2026-02-27 20:00:04] 数据同步成功至 2026-02-27\n[同步日志]\n同步状态 = 成功\n";

struct EndCase {
  const char* name;
  std::function<void(testing::FakeUpdateEnv& f)> arrange;  // the launcher's script
  // When the end comes during a sleep of this length instead (0: in a child run).
  std::chrono::milliseconds end_in_sleep;
  std::vector<std::string> transcript;
  std::string status;  // the top line of sync_log.ini afterwards
};

TEST(ProgramEnd, AJobItCutsShortWritesNothingMore) {
  const std::vector<std::string> started = {
      "[2026-03-02 20:00:00.000] [manual] [START] 开始执行",
      "status [2026-02-27 20:00:04] 数据同步成功至 2026-02-27",  // as the earlier run left it
      R"(update_event {"timestamp":"2026-03-02 20:00:00","event_type":"start","message":"用户手动启动更新","task_name":"manual"})",
      R"(update_event {"timestamp":"2026-03-02 20:00:00","event_type":"progress","message":"正在更新配置...","task_name":"manual"})",
      "run brenlow-nohead_upx.exe"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = started;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::string earlier_status = kEarlierLog.substr(0, kEarlierLog.find('\n'));
  const std::vector<EndCase> cases = {
      {"the updater is killed by the end",
       [](testing::FakeUpdateEnv& f) { f.launcher.then_cut_short(); },
       0ms, started, earlier_status},
      {"the end comes while a good updater's result waits for its check",
       [](testing::FakeUpdateEnv& f) { f.launcher.then_exit(0); },
       2s, with({"sleep 2s"}), earlier_status},
      {"the end comes while a failed attempt waits for its retry",
       [](testing::FakeUpdateEnv& f) { f.launcher.then_exit(1); },
       240s,
       with({"status [2026-03-02 20:00:00] 配置更新失败，等待重试 (第1次)", "sleep 240s"}),
       "[2026-03-02 20:00:00] 配置更新失败，等待重试 (第1次)"},
      {"the client is killed by the end after the configuration passed",
       [](testing::FakeUpdateEnv& f) {
         f.launcher.then_exit(0, [&f] {
           testsupport::write_file(f.data_dir() / "config.ini", "[AUTH]\nmachine_code = code-1\n");
           testing::stamp_now(f.data_dir() / "config.ini", f.clock);
         });
         f.launcher.then_cut_short();
       },
       0ms,
       with({"sleep 2s",
             "[2026-03-02 20:00:02.000] [config_verify] [INFO] 文件修改日期: 2026-03-02, 今天日期: 2026-03-02",
             "status [2026-03-02 20:00:02] 配置更新成功",
             R"(update_event {"timestamp":"2026-03-02 20:00:02","event_type":"progress","message":"正在同步数据...","task_name":"manual"})",
             "run quillet-sync-nohead-upx.exe"}),
       "[2026-03-02 20:00:02] 配置更新成功"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeUpdateEnv f({2026, 3, 2, 20, 0, 0, 0, 1});
    testsupport::write_file(f.data_dir() / kUpdaterExe, "");
    testsupport::write_file(f.data_dir() / kClientExe, "");
    testsupport::write_file(f.data_dir() / "sync_log.ini", kEarlierLog);
    testing::Transcript transcript(f);
    c.arrange(f);
    if (c.end_in_sleep > 0ms) {
      auto record = std::move(f.clock.on_sleep);
      f.clock.on_sleep = [&f, record, at = c.end_in_sleep](std::chrono::milliseconds d) {
        if (d == at) f.launcher.end_program();
        return record(d);
      };
    }
    std::atomic<bool> busy{true};
    JobContext ctx;
    ctx.env = f.env();
    ctx.busy = &busy;
    ctx.config_update = run_config_update;
    ctx.data_sync = run_data_sync;
    manual_update_job(ctx);

    EXPECT_THAT(transcript.lines(), ElementsAreArray(c.transcript));
    const std::string log = testsupport::read_file(f.data_dir() / "sync_log.ini");
    EXPECT_EQ(log.substr(0, log.find('\n')), c.status);
    EXPECT_EQ(f.launcher.remaining(), 0u);
    EXPECT_FALSE(busy);  // a later program's job would find the flag free, were the process to go on
  }
}

}  // namespace
}  // namespace ostrel
