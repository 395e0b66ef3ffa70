/*
 * Checks get_sync_log and manual_update_all_data. get_sync_log answers with a line naming the
 * newest stored date and then the log's bytes, cut at 1 MiB with a note. The FakeUpdateEnv gives
 * the machine code and the date and records each queried code. The job tests drive
 * manual_update_all_data through a JobHarness whose steps a Gate can hold. They check that a
 * request is refused while a manual job runs, that one is accepted beside the start-up job, and
 * that the child runs of two jobs never overlap.
 */
#include "scheduler/update_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "job_harness.h"
#include "platform/text.h"
#include "scheduler/update_runs.h"

namespace ostrel {
namespace {

using namespace std::string_literals;
using testing::Gate;
using testing::JobHarness;

// get_sync_log reads the file before it asks for the newest date, so a missing file ends the call
// with no database query; the error carries the absolute path.
TEST(GetSyncLog, MissingFileNamesTheFullPathWithoutADatabaseQuery) {
  testing::FakeUpdateEnv fake(testing::monday_at(10, 0));
  const auto reply = get_sync_log(fake.env());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "错误: 无法读取日志文件\n" + (fake.data_dir() / "sync_log.ini").string());
  EXPECT_TRUE((fake.data_dir() / "sync_log.ini").is_absolute());
  EXPECT_TRUE(fake.queried_codes.empty());
}

// Text that is not UTF-8 and a directory in the file's place both fail, again with no query.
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
  // An empty date and a failed query both show N/A. When the machine code fails, the date is still
  // queried, with the code unknown. The file's bytes, NUL included, follow the date line
  // unchanged.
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

// A log longer than 1 MiB reaches the page as its first 1 MiB, cut before a character that would
// not fit, and one line saying so: the whole of a log that follows a server's message could hold
// the page for many seconds.
TEST(GetSyncLog, ALogBeyondOneMebibyteIsCutAtACharacterWithALineSayingSo) {
  constexpr std::size_t M = 1u << 20;
  const std::string head = "[2026-03-02 18:30:01] 数据同步成功至 2026-03-02\n[同步日志]\n详情 = ";
  // `head`, then `fill` up to byte `at`, then `tail`.
  const auto log = [&](std::size_t at, const std::string& tail, char fill = 'a') {
    std::string text = head;
    // Adds at minus head's size bytes of fill, so tail begins exactly at byte at; at is never
    // below head's size here.
    text.append(at - head.size(), fill);
    return text + tail;
  };
  const auto note = [](std::uint64_t size) {
    return "日志已截断: 仅显示前 1 MiB，完整大小 " + std::to_string(size) + " 字节\n";
  };
  struct Case {
    const char* name;
    std::string file;
    std::size_t shown;  // bytes of the file in the reply
    bool cut;
  };
  // Worked cuts: a character of n bytes at offset o shows only if o + n <= M. The 3-byte character
  // at M-1 needs M+2, so M-1 bytes show. The 4-byte one at M-3 needs M+1, so M-3 show. The 3-byte
  // one at M-3 needs exactly M and fits, so M show. A file of exactly M bytes is not cut.
  const Case cases[] = {
      {"below", log(M - 2, "\n"), M - 1, false},
      {"at", log(M - 1, "\n"), M, false},
      {"above by one", log(M + 1, ""), M, true},
      {"a line feed last before the cut", log(M - 1, "\nnext line\n"), M, true},
      {"a character straddling the cut", log(M - 1, "龙虎榜"), M - 1, true},
      {"a four-byte character straddling the cut", log(M - 3, "😀 after"), M - 3, true},
      {"a character ending at the cut", log(M - 3, "龙虎榜"), M, true},
      {"bytes beyond the cut are not read", log(M, "\xFF\xFE"), M, true},
  };
  for (const auto& c : cases) {
    testing::FakeUpdateEnv fake(testing::monday_at(10, 0));
    testsupport::write_file(fake.data_dir() / "sync_log.ini", c.file);
    fake.machine_code = std::string("code-1");
    fake.latest_date = std::string("2026-03-02");
    const auto reply = get_sync_log(fake.env());
    ASSERT_TRUE(reply) << c.name;
    std::string expected = "本地数据库最新日期: 2026-03-02\n" + c.file.substr(0, c.shown);
    // The note starts on its own line: a newline is added only when the shown bytes do not already
    // end with one, as in the line-feed case.
    if (c.cut) expected += (expected.ends_with('\n') ? "" : "\n") + note(c.file.size());
    EXPECT_EQ(reply->size(), expected.size()) << c.name;
    EXPECT_TRUE(*reply == expected) << c.name;
    EXPECT_TRUE(platform::check_utf8(*reply)) << c.name;
  }

  // Bad bytes within the first MiB still make the log unreadable.
  testing::FakeUpdateEnv fake(testing::monday_at(10, 0));
  // A bad byte at M-10 lies inside the first MiB, so the reply fails as for an unreadable file,
  // unlike the bytes at M in the case above, which are never read.
  testsupport::write_file(fake.data_dir() / "sync_log.ini", log(M - 10, "\xFF" + std::string(20, 'b')));
  EXPECT_EQ(get_sync_log(fake.env()),
            platform::fail("错误: 无法读取日志文件\n" + (fake.data_dir() / "sync_log.ini").string()));
}

TEST(GetSyncLog, AHugeLogIsNeverReadWhole) {
  testing::FakeUpdateEnv fake(testing::monday_at(10, 0));
  const auto path = fake.data_dir() / "sync_log.ini";
  testsupport::write_file(path, "[2026-03-02 18:30:01] 数据同步成功\n");
  constexpr std::uintmax_t size = std::uintmax_t{64} << 30;  // sparse: no disk space taken
  // Resizing pads with zero bytes up to 64 << 30 = 68719476736 bytes, the size the note then
  // reports; a reply under 1 MiB plus 200 bytes shows only the head was read.
  std::filesystem::resize_file(path, size);
  fake.latest_date = std::string("");
  const auto reply = get_sync_log(fake.env());
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("本地数据库最新日期: N/A\n[2026-03-02 18:30:01] 数据同步成功\n\0\0"s));
  EXPECT_TRUE(reply->ends_with("\n日志已截断: 仅显示前 1 MiB，完整大小 68719476736 字节\n"));
  EXPECT_LT(reply->size(), (1u << 20) + 200);
}

// A Gate holds the job in its config step, so it is still running when the second request comes.
// Refusal lasts until the job completes, after which a new request starts a second thread.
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
  // Only the first request started a thread: the refused call and the queue start added none.
  EXPECT_EQ(h.threads_started, 1);
  gate.open();
  ASSERT_TRUE(h.wait_for_completions(1));
  EXPECT_EQ(manual_update_all_data(ctx), std::string("正在更新中，请稍候..."));
  ASSERT_TRUE(h.wait_for_completions(2));
  EXPECT_EQ(h.threads_started, 2);
  // No line names queue, so the dropped start logged nothing.
  for (const auto& line : h.transcript()) EXPECT_EQ(line.find("queue"), std::string::npos) << line;
}

// The start-up job does not make a manual request wait: the manual job runs to its end while the
// start-up job is blocked, and both leave busy cleared.
TEST(ManualUpdateAllData, AcceptedWhileTheStartupJobRuns) {
  JobHarness h;
  Gate gate;
  std::atomic<int> calls{0};
  h.config = [&](bool) -> platform::Result<std::string> {
    // calls counts across both jobs, so only the start-up job's first call waits and the manual
    // job's call passes.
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
  // The compare-exchange loop reloads seen on each failure and stops once most is at least now, so
  // most keeps the peak even with runs on two threads.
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

// Empty updater and client files let the real step functions reach the launcher. Four launches are
// each job's two steps, and most staying at 1 shows the two jobs' runs never overlap.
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
  // The pause is long enough for the manual job to have launched if it did not wait; launches
  // staying at 1 shows that it waited.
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
