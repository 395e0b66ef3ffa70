/*
 * Table-driven checks of run_config_update and run_data_sync on FakeUpdateEnv, whose clock moves
 * only when advanced or slept and whose launcher follows a script each case sets. A Transcript
 * records, in order, each child run, each sleep, each event-log line and each status line written
 * at the top of sync_log.ini. Every row's transcript and result text are compared with the table.
 * The rows show a step's shape: an unforced step skips when current, an attempt runs the child and
 * waits 2 s before its check, a failed attempt waits 240 s before the next, and the third failure
 * ends the step. Further tests cover an unreadable machine code, the client's sync_log.ini rewrite
 * and the child lock.
 */
#include "scheduler/update_runs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "platform/text.h"
#include "update_fakes.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeUpdateEnv;
using testing::Transcript;
namespace fs = std::filesystem;

// Builds the day from its day count, then sets the time; seconds default to 0, and milliseconds
// are not set here.
platform::LocalDateTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(y, mo, d));
  t.hour = h, t.minute = mi, t.second = s;
  return t;
}

// Entries of a transcript: an event-log line, a status line of sync_log.ini, a child run.
std::string L(std::string_view time, std::string_view task, std::string_view level, std::string_view message) {
  // Milliseconds are written as .000 because the tables start the fake clock on a whole second and
  // move it only by whole seconds.
  return fmt::format("[{}.000] [{}] [{}] {}", time, task, level, message);
}
// How the transcript shows a status line written to sync_log.ini.
std::string S(std::string_view time, std::string_view message) { return fmt::format("status [{}] {}", time, message); }
// Transcript entries for starting each child and for the two sleeps: 2 s between a child's exit
// and its check, and 240 s between attempts.
const std::string kRunUpdater = "run brenlow-nohead_upx.exe";
const std::string kRunClient = "run quillet-sync-nohead-upx.exe";
const std::string kCheckWait = "sleep 2s";
const std::string kRetryWait = "sleep 240s";

// Empty files at both executables' paths let the existence checks pass; what a launch does comes
// only from the launcher's script.
struct Fixture {
  explicit Fixture(const platform::LocalDateTime& start) : f(start), transcript(f) {
    testsupport::write_file(f.data_dir() / kUpdaterExe, "");
    testsupport::write_file(f.data_dir() / kClientExe, "");
  }
  fs::path config() const { return f.data_dir() / "config.ini"; }
  // config.ini as the updater writes it, modified `age` before the clock's present moment.
  void write_config(std::chrono::milliseconds age = 0ms, std::string_view text = "[AUTH]\nmachine_code = code-1\n") {
    testsupport::write_file(config(), text);
    // Sets the modification time to the fake clock's present, so the next line can date it back:
    // an age of 24h at 09:00 gives the previous day at 09:00.
    testing::stamp_now(config(), f.clock);
    fs::last_write_time(config(), fs::last_write_time(config()) - age);
  }
  // Changes the date the fake database reports, under the fake's mutex.
  void set_latest(std::string date) {
    std::lock_guard lock(f.mutex);
    f.latest_date = std::move(date);
  }
  // Checks made after every run: the child lock was held for every child, and each child was
  // started from the data directory with no arguments and the host's environment; every date
  // came from the data directory's database.
  void expect_children_started_properly() {
    EXPECT_FALSE(f.launcher.lock_was_free());
    // Every scripted launch outcome was used, so no case leaves a run it arranged unperformed.
    EXPECT_EQ(f.launcher.remaining(), 0u);
    for (const platform::LaunchSpec& spec : f.launcher.specs()) {
      EXPECT_EQ(spec.program.parent_path(), f.data_dir());
      EXPECT_TRUE(spec.args.empty());
      EXPECT_EQ(spec.working_dir, f.data_dir());
      EXPECT_TRUE(spec.env.empty());
      EXPECT_TRUE(spec.discard_output);  // nothing it prints is used: none of it is kept
      // This 30-minute limit is what the hung-child rows run into.
      EXPECT_EQ(spec.timeout, std::chrono::minutes(30));
    }
    // queried_paths lists every database path the step queried.
    for (const fs::path& db : f.queried_paths) EXPECT_EQ(db, f.data_dir() / "client_lhb.db");
  }

  FakeUpdateEnv f;
  Transcript transcript;
};

// One row holds the start time, force flag and arrangement, then the expected success flag, the
// result or error text, and the transcript.
struct RunCase {
  const char* name;
  platform::LocalDateTime start;
  bool force;
  std::function<void(Fixture&)> arrange;  // files, database and the launcher's script
  bool ok;
  std::string result;  // "{exe}" stands for the executable's full path
  std::vector<std::string> transcript;
};

// Each row gets a fresh Fixture. config_step picks the step under test and which executable's full
// path replaces "{exe}" in the expected text.
void run_cases(const std::vector<RunCase>& cases, bool config_step) {
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx(c.start);
    c.arrange(fx);
    const platform::Result<std::string> result =
        config_step ? run_config_update(fx.f.env(), c.force) : run_data_sync(fx.f.env(), c.force);
    const std::string exe = (fx.f.data_dir() / (config_step ? kUpdaterExe : kClientExe)).string();
    EXPECT_EQ(result.has_value(), c.ok);
    // A single comparison covers the success value and the error text alike.
    EXPECT_EQ(result.has_value() ? *result : result.error(), platform::replace_all(c.result, "{exe}", exe));
    EXPECT_THAT(fx.transcript.lines(), ElementsAreArray(c.transcript));
    fx.expect_children_started_properly();
  }
}

TEST(ConfigUpdateRun, Table) {
  const auto monday = at(2026, 3, 2, 9, 0);
  // Gives a launcher callback that writes a fresh config.ini when the child exits, dated at the
  // fake clock's present moment.
  const auto writes_config = [](Fixture& fx) { return [&fx] { fx.write_config(); }; };
  const std::string dates_today = "文件修改日期: 2026-03-02, 今天日期: 2026-03-02";
  const std::string dates_across_midnight = "文件修改日期: 2026-03-02, 今天日期: 2026-03-03";
  // In rows where the executable is missing, or the launcher cannot start the child, the step ends
  // without further attempts. Only a missing executable writes a status line; a start failure
  // returns the launcher's text.
  const std::vector<RunCase> cases = {
      {"unforced, config.ini already from today: skipped without a run",
       monday,
       false,
       [](Fixture& fx) { fx.write_config(1h); },
       true,
       "配置文件已是当天，跳过配置更新。",
       {S("2026-03-02 09:00:00", "配置文件已是当天，跳过更新")}},
      {"unforced, config.ini from yesterday: runs and verifies",
       monday,
       false,
       [&](Fixture& fx) {
         // A day-old file is not today's, so the unforced step runs the updater.
         fx.write_config(24h);
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       true,
       "配置更新成功。",
       {kRunUpdater, kCheckWait, L("2026-03-02 09:00:02", "config_verify", "INFO", dates_today),
        S("2026-03-02 09:00:02", "配置更新成功")}},
      {"forced, config.ini already from today: runs all the same",
       monday,
       true,
       [&](Fixture& fx) {
         // A file an hour old is still today's, but force runs the updater all the same.
         fx.write_config(1h);
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       true,
       "配置更新成功。",
       {kRunUpdater, kCheckWait, L("2026-03-02 09:00:02", "config_verify", "INFO", dates_today),
        S("2026-03-02 09:00:02", "配置更新成功")}},
      {"a crash, then success",
       monday,
       false,
       [&](Fixture& fx) {
         // Exit code 101 is a failed attempt: a status line numbered 1, then a 240 s wait. The
         // second attempt starts at 09:00 + 240 s = 09:04:00 and is checked at 09:04:02.
         fx.f.launcher.then_exit(101);
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       true,
       "配置更新成功。",
       {kRunUpdater, S("2026-03-02 09:00:00", "配置更新失败，等待重试 (第1次)"), kRetryWait, kRunUpdater, kCheckWait,
        L("2026-03-02 09:04:02", "config_verify", "INFO", dates_today), S("2026-03-02 09:04:02", "配置更新成功")}},
      {"a hung updater is ended after 30 minutes: a failed attempt, then success",
       monday,
       true,
       [&](Fixture& fx) {
         // The launcher reports a timeout after moving the clock 30 minutes. The kill is logged at
         // 09:30:00 and counts as a failed attempt, with no check sleep; the retry starts at
         // 09:34:00.
         fx.f.launcher.then_time_out(fx.f.clock);
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       true,
       "配置更新成功。",
       {kRunUpdater,
        L("2026-03-02 09:30:00", "config_verify", "INFO", "brenlow-nohead_upx.exe 运行超过 30 分钟未结束，已终止"),
        S("2026-03-02 09:30:00", "配置更新失败，等待重试 (第1次)"), kRetryWait, kRunUpdater, kCheckWait,
        L("2026-03-02 09:34:02", "config_verify", "INFO", dates_today), S("2026-03-02 09:34:02", "配置更新成功")}},
      {"three failures",
       monday,
       false,
       [](Fixture& fx) {
         // Three failed attempts, at 09:00, 09:04 and 09:08. The last status line reports the
         // maximum reached, and no wait follows it.
         for (int i = 0; i < 3; ++i) fx.f.launcher.then_exit(101);
       },
       false,
       "在 3 次尝试后，配置更新失败。",
       {kRunUpdater, S("2026-03-02 09:00:00", "配置更新失败，等待重试 (第1次)"), kRetryWait, kRunUpdater,
        S("2026-03-02 09:04:00", "配置更新失败，等待重试 (第2次)"), kRetryWait, kRunUpdater,
        S("2026-03-02 09:08:00", "配置更新失败-达最大重试次数")}},
      {"executable missing at the first attempt",
       monday,
       true,
       [](Fixture& fx) { fs::remove(fx.f.data_dir() / kUpdaterExe); },
       false,
       "错误: {exe} 未找到!",
       {S("2026-03-02 09:00:00", "配置更新失败-exe未找到")}},
      {"executable removed after the first attempt",
       monday,
       true,
       [](Fixture& fx) { fx.f.launcher.then_exit(1, [&fx] { fs::remove(fx.f.data_dir() / kUpdaterExe); }); },
       false,
       "错误: {exe} 未找到!",
       {kRunUpdater, S("2026-03-02 09:00:00", "配置更新失败，等待重试 (第1次)"), kRetryWait,
        S("2026-03-02 09:04:00", "配置更新失败-exe未找到")}},
      {"the updater cannot be started: no status line, no retry",
       monday,
       true,
       [](Fixture& fx) { fx.f.launcher.then_fail("Exec format error (os error 8)"); },
       false,
       "执行配置程序失败: Exec format error (os error 8)",
       {kRunUpdater}},
      {"no config.ini and the updater writes none, then it does",
       monday,
       false,
       [&](Fixture& fx) {
         // An exit 0 with no config.ini makes the check log an ERROR for the unreadable metadata,
         // and the attempt fails. The clock goes 09:00:02, then the run at 09:04:02 and its check
         // at 09:04:04.
         fx.f.launcher.then_exit(0);
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       true,
       "配置更新成功。",
       {kRunUpdater, kCheckWait, L("2026-03-02 09:00:02", "config_verify", "ERROR", "无法读取config.ini文件元数据"),
        S("2026-03-02 09:00:02", "配置更新失败，等待重试 (第1次)"), kRetryWait, kRunUpdater, kCheckWait,
        L("2026-03-02 09:04:04", "config_verify", "INFO", dates_today), S("2026-03-02 09:04:04", "配置更新成功")}},
      // An attempt that began before midnight and replaced config.ini before it: the file carries
      // the attempt's first day, the check runs on the next.
      {"replaced at 23:59:59 in an attempt begun before midnight, checked after it: current",
       at(2026, 3, 2, 23, 59, 52),
       true,
       [](Fixture& fx) {
         // Started at 23:59:52, the child rewrites config.ini at 23:59:59. The 2 s wait puts the
         // check at 00:00:01 of the next day, and it still passes.
         fx.f.launcher.then_exit(0, [&fx] {
           fx.f.clock.advance(7s);
           fx.write_config();
         });
       },
       true,
       "配置更新成功。",
       {kRunUpdater, kCheckWait, L("2026-03-03 00:00:01", "config_verify", "INFO", dates_across_midnight),
        S("2026-03-03 00:00:01", "配置更新成功")}},
      {"across midnight, config.ini not replaced in the attempt: a failure",
       at(2026, 3, 2, 23, 59, 52),
       true,
       [&](Fixture& fx) {
         // Written 2 s before the start and never rewritten, the file fails the 00:00:01 check,
         // which finds the previous day. The retry runs at 00:04:01 and passes at 00:04:03.
         fx.write_config(2s);
         fx.f.launcher.then_exit(0, [&fx] { fx.f.clock.advance(7s); });
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       true,
       "配置更新成功。",
       {kRunUpdater, kCheckWait, L("2026-03-03 00:00:01", "config_verify", "INFO", dates_across_midnight),
        L("2026-03-03 00:00:01", "config_verify", "INFO", "文件修改日期不是今天，验证失败"),
        S("2026-03-03 00:00:01", "配置更新失败，等待重试 (第1次)"), kRetryWait, kRunUpdater, kCheckWait,
        L("2026-03-03 00:04:03", "config_verify", "INFO", "文件修改日期: 2026-03-03, 今天日期: 2026-03-03"),
        S("2026-03-03 00:04:03", "配置更新成功")}},
      {"across midnight, config.ini replaced by one dated two days back: a failure",
       at(2026, 3, 2, 23, 59, 52),
       true,
       [&](Fixture& fx) {
         // The file is rewritten during the attempt but carries a modification time a day before
         // the write, so the check sees a date two days back and fails. The check goes by the
         // modification time, not by the write.
         fx.f.launcher.then_exit(0, [&fx] {
           fx.f.clock.advance(7s);
           fx.write_config(24h);
         });
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       true,
       "配置更新成功。",
       {kRunUpdater, kCheckWait,
        L("2026-03-03 00:00:01", "config_verify", "INFO", "文件修改日期: 2026-03-01, 今天日期: 2026-03-03"),
        L("2026-03-03 00:00:01", "config_verify", "INFO", "文件修改日期不是今天，验证失败"),
        S("2026-03-03 00:00:01", "配置更新失败，等待重试 (第1次)"), kRetryWait, kRunUpdater, kCheckWait,
        L("2026-03-03 00:04:03", "config_verify", "INFO", "文件修改日期: 2026-03-03, 今天日期: 2026-03-03"),
        S("2026-03-03 00:04:03", "配置更新成功")}},
      // An updater that failed exits 0 too; config.ini written earlier today (by the overlay
      // switches, say) must not make its attempt a success.
      {"config.ini from earlier today that the updater did not replace",
       monday,
       true,
       [](Fixture& fx) {
         // An hour-old file from today that the three exit-0 runs leave untouched: each check
         // finds today's date yet fails because the file was not rewritten.
         fx.write_config(1h, "[AUTH]\nmachine_code = code-1\n[OVERLAY]\nanalysis = false\n");
         for (int i = 0; i < 3; ++i) fx.f.launcher.then_exit(0);
       },
       false,
       "在 3 次尝试后，配置更新失败。",
       {kRunUpdater, kCheckWait, L("2026-03-02 09:00:02", "config_verify", "INFO", dates_today),
        L("2026-03-02 09:00:02", "config_verify", "INFO", "配置文件未被本次更新改写，验证失败"),
        S("2026-03-02 09:00:02", "配置更新失败，等待重试 (第1次)"), kRetryWait, kRunUpdater, kCheckWait,
        L("2026-03-02 09:04:04", "config_verify", "INFO", dates_today),
        L("2026-03-02 09:04:04", "config_verify", "INFO", "配置文件未被本次更新改写，验证失败"),
        S("2026-03-02 09:04:04", "配置更新失败，等待重试 (第2次)"), kRetryWait, kRunUpdater, kCheckWait,
        L("2026-03-02 09:08:06", "config_verify", "INFO", dates_today),
        L("2026-03-02 09:08:06", "config_verify", "INFO", "配置文件未被本次更新改写，验证失败"),
        S("2026-03-02 09:08:06", "配置更新失败-达最大重试次数")}},
      {"config.ini replaced by another file with the same time and size",
       monday,
       true,
       [](Fixture& fx) {
         fx.write_config(1h);
         // A copy is renamed into place with the same bytes and the old time, and the check still
         // counts config.ini as rewritten. It therefore tells the two files apart by more than
         // time and size.
         fx.f.launcher.then_exit(0, [&fx] {
           const fs::path temp = fx.config().string() + ".new";
           fs::copy_file(fx.config(), temp);
           // Copies the old modification time so that time and size both match the replaced file.
           fs::last_write_time(temp, fs::last_write_time(fx.config()));
           fs::rename(temp, fx.config());
         });
       },
       true,
       "配置更新成功。",
       {kRunUpdater, kCheckWait, L("2026-03-02 09:00:02", "config_verify", "INFO", dates_today),
        S("2026-03-02 09:00:02", "配置更新成功")}},
      {"sync_log.ini cannot be written: a verified update fails",
       monday,
       true,
       [&](Fixture& fx) {
         // A directory at sync_log.ini makes the success status line unwritable. The verified
         // update then fails with the write error, and no status line appears.
         fs::create_directories(fx.f.data_dir() / "sync_log.ini");
         fx.f.launcher.then_exit(0, writes_config(fx));
       },
       false,
       "写入日志失败: Is a directory (os error 21)",
       {kRunUpdater, kCheckWait, L("2026-03-02 09:00:02", "config_verify", "INFO", dates_today)}},
      {"sync_log.ini cannot be written: no retry after a crash",
       monday,
       true,
       [](Fixture& fx) {
         fs::create_directories(fx.f.data_dir() / "sync_log.ini");
         // The crash's retry status line cannot be written, so the step fails at once without a
         // retry.
         fx.f.launcher.then_exit(101);
       },
       false,
       "写入日志失败: Is a directory (os error 21)",
       {kRunUpdater}},
      {"sync_log.ini cannot be written: the skip fails",
       monday,
       false,
       [](Fixture& fx) {
         fs::create_directories(fx.f.data_dir() / "sync_log.ini");
         // The skip needs its status line too, so the unforced skip fails with the write error.
         fx.write_config(1h);
       },
       false,
       "写入日志失败: Is a directory (os error 21)",
       {}},
      {"sync_log.ini cannot be written: a start failure keeps its own text",
       monday,
       true,
       [](Fixture& fx) {
         fs::create_directories(fx.f.data_dir() / "sync_log.ini");
         // A start failure writes no status line, so its own error text is returned despite the
         // unwritable log.
         fx.f.launcher.then_fail("Permission denied (os error 13)");
       },
       false,
       "执行配置程序失败: Permission denied (os error 13)",
       {kRunUpdater}},
  };
  run_cases(cases, true);
}

TEST(DataSyncRun, Table) {
  const auto evening = at(2026, 3, 2, 20, 0);  // a Monday past 18:05: the target is that day
  // Gives a launcher callback that sets the database's latest date when the client exits.
  const auto stores = [](Fixture& fx, std::string date) { return [&fx, date] { fx.set_latest(date); }; };
  const auto compared = [](std::string_view newest, std::string_view target) {
    return fmt::format("数据库最新日期: {}, 目标日期: {}", newest, target);
  };
  // Logged after the comparison line when the newest date is neither the target nor a later day.
  const std::string mismatch = "数据库日期与目标日期不匹配，验证失败";
  const std::string hung = "quillet-sync-nohead-upx.exe 运行超过 30 分钟未结束，已终止";
  // The unforced skip also compares the database with the target: a date at or past it skips with
  // no run.
  const std::vector<RunCase> cases = {
      {"unforced, database at the target date: skipped without a run",
       evening,
       false,
       [](Fixture& fx) { fx.set_latest("2026-03-02"); },
       true,
       "数据已是最新 (日期: 2026-03-02)，跳过数据同步。",
       {S("2026-03-02 20:00:00", "数据已是最新，跳过同步")}},
      {"unforced, database already past the target date: skipped",
       evening,
       false,
       [](Fixture& fx) { fx.set_latest("2026-03-03"); },
       true,
       "数据已是最新 (日期: 2026-03-03)，跳过数据同步。",
       {S("2026-03-02 20:00:00", "数据已是最新，跳过同步")}},
      {"forced on a current database: runs all the same",
       evening,
       true,
       [](Fixture& fx) {
         // Forced, so the client runs although the date is current; the result names the date the
         // check found.
         fx.set_latest("2026-03-02");
         fx.f.launcher.then_exit(0);
       },
       true,
       "数据同步成功至 2026-03-02",
       {kRunClient, kCheckWait, L("2026-03-02 20:00:02", "data_verify", "INFO", compared("2026-03-02", "2026-03-02")),
        S("2026-03-02 20:00:02", "数据同步成功至 2026-03-02")}},
      {"a check that finds a later day than the target passes",
       evening,
       true,
       [&](Fixture& fx) {
         // The check passes on a date after the target, and the result names that newer date, not
         // the target.
         fx.set_latest("2026-02-27");
         fx.f.launcher.then_exit(0, stores(fx, "2026-03-03"));
       },
       true,
       "数据同步成功至 2026-03-03",
       {kRunClient, kCheckWait, L("2026-03-02 20:00:02", "data_verify", "INFO", compared("2026-03-03", "2026-03-02")),
        S("2026-03-02 20:00:02", "数据同步成功至 2026-03-03")}},
      {"a malformed newest value is no later day",
       evening,
       true,
       [](Fixture& fx) {
         // "9" is no valid date and so no later day. Two crashes come first, then an exit 0 whose
         // check at 20:08:02 finds the mismatch.
         fx.set_latest("9");
         fx.f.launcher.then_exit(101);
         fx.f.launcher.then_exit(101);
         fx.f.launcher.then_exit(0);
       },
       false,
       "在 3 次尝试后，数据同步失败。",
       {kRunClient, S("2026-03-02 20:00:00", "数据同步失败，等待重试 (第1次)"), kRetryWait, kRunClient,
        S("2026-03-02 20:04:00", "数据同步失败，等待重试 (第2次)"), kRetryWait, kRunClient, kCheckWait,
        L("2026-03-02 20:08:02", "data_verify", "INFO", compared("9", "2026-03-02")),
        L("2026-03-02 20:08:02", "data_verify", "INFO", mismatch),
        S("2026-03-02 20:08:02", "数据同步失败-达最大重试次数")}},
      {"a crash, then success",
       evening,
       false,
       [&](Fixture& fx) {
         // The first attempt crashes at 20:00. The second runs at 20:04, its client sets the
         // target date, and the check at 20:04:02 passes.
         fx.set_latest("2026-02-27");
         fx.f.launcher.then_exit(101);
         fx.f.launcher.then_exit(0, stores(fx, "2026-03-02"));
       },
       true,
       "数据同步成功至 2026-03-02",
       {kRunClient, S("2026-03-02 20:00:00", "数据同步失败，等待重试 (第1次)"), kRetryWait, kRunClient, kCheckWait,
        L("2026-03-02 20:04:02", "data_verify", "INFO", compared("2026-03-02", "2026-03-02")),
        S("2026-03-02 20:04:02", "数据同步成功至 2026-03-02")}},
      {"three checks that find the old day",
       evening,
       false,
       [](Fixture& fx) {
         // Each client exits 0 without moving the old date, giving three mismatches: at 20:00:02,
         // 20:04:04 and 20:08:06.
         fx.set_latest("2026-02-27");
         for (int i = 0; i < 3; ++i) fx.f.launcher.then_exit(0);
       },
       false,
       "在 3 次尝试后，数据同步失败。",
       {kRunClient, kCheckWait, L("2026-03-02 20:00:02", "data_verify", "INFO", compared("2026-02-27", "2026-03-02")),
        L("2026-03-02 20:00:02", "data_verify", "INFO", mismatch),
        S("2026-03-02 20:00:02", "数据同步失败，等待重试 (第1次)"), kRetryWait, kRunClient, kCheckWait,
        L("2026-03-02 20:04:04", "data_verify", "INFO", compared("2026-02-27", "2026-03-02")),
        L("2026-03-02 20:04:04", "data_verify", "INFO", mismatch),
        S("2026-03-02 20:04:04", "数据同步失败，等待重试 (第2次)"), kRetryWait, kRunClient, kCheckWait,
        L("2026-03-02 20:08:06", "data_verify", "INFO", compared("2026-02-27", "2026-03-02")),
        L("2026-03-02 20:08:06", "data_verify", "INFO", mismatch),
        S("2026-03-02 20:08:06", "数据同步失败-达最大重试次数")}},
      {"a client that hangs every time: three attempts ended after 30 minutes each",
       evening,
       true,
       [](Fixture& fx) {
         fx.set_latest("2026-03-02");  // a check would pass: a killed child is never checked
         // Each timeout moves the clock 30 minutes. Runs end at 20:30, 21:04 and 21:38, and each
         // later run starts 240 s after the previous end.
         for (int i = 0; i < 3; ++i) fx.f.launcher.then_time_out(fx.f.clock);
       },
       false,
       "在 3 次尝试后，数据同步失败。",
       {kRunClient, L("2026-03-02 20:30:00", "data_verify", "INFO", hung),
        S("2026-03-02 20:30:00", "数据同步失败，等待重试 (第1次)"), kRetryWait, kRunClient,
        L("2026-03-02 21:04:00", "data_verify", "INFO", hung),
        S("2026-03-02 21:04:00", "数据同步失败，等待重试 (第2次)"), kRetryWait, kRunClient,
        L("2026-03-02 21:38:00", "data_verify", "INFO", hung),
        S("2026-03-02 21:38:00", "数据同步失败-达最大重试次数")}},
      {"executable missing at the first attempt",
       evening,
       false,
       [](Fixture& fx) { fs::remove(fx.f.data_dir() / kClientExe); },
       false,
       "错误: {exe} 未找到!",
       {S("2026-03-02 20:00:00", "数据同步失败-exe未找到")}},
      {"executable removed after the first attempt",
       evening,
       true,
       [](Fixture& fx) { fx.f.launcher.then_exit(101, [&fx] { fs::remove(fx.f.data_dir() / kClientExe); }); },
       false,
       "错误: {exe} 未找到!",
       {kRunClient, S("2026-03-02 20:00:00", "数据同步失败，等待重试 (第1次)"), kRetryWait,
        S("2026-03-02 20:04:00", "数据同步失败-exe未找到")}},
      {"the client cannot be started: no status line, no retry",
       evening,
       true,
       [](Fixture& fx) { fx.f.launcher.then_fail("No such file or directory (os error 2)"); },
       false,
       "执行同步程序失败: No such file or directory (os error 2)",
       {kRunClient}},
      {"the target date moves across 18:05 between attempts",
       at(2026, 3, 2, 18, 3),
       true,
       [&](Fixture& fx) {
         // Started at 18:03, the first attempt crashes. The second is checked at 18:07:02 against
         // the run's own day and fails; the third, whose client sets that day, passes at 18:11:04.
         // The target is taken anew at each check.
         fx.set_latest("2026-02-27");
         fx.f.launcher.then_exit(101);
         fx.f.launcher.then_exit(0);
         fx.f.launcher.then_exit(0, stores(fx, "2026-03-02"));
       },
       true,
       "数据同步成功至 2026-03-02",
       {kRunClient, S("2026-03-02 18:03:00", "数据同步失败，等待重试 (第1次)"), kRetryWait, kRunClient, kCheckWait,
        L("2026-03-02 18:07:02", "data_verify", "INFO", compared("2026-02-27", "2026-03-02")),
        L("2026-03-02 18:07:02", "data_verify", "INFO", mismatch),
        S("2026-03-02 18:07:02", "数据同步失败，等待重试 (第2次)"), kRetryWait, kRunClient, kCheckWait,
        L("2026-03-02 18:11:04", "data_verify", "INFO", compared("2026-03-02", "2026-03-02")),
        S("2026-03-02 18:11:04", "数据同步成功至 2026-03-02")}},
      {"sync_log.ini cannot be written: a verified sync fails",
       evening,
       true,
       [&](Fixture& fx) {
         // With sync_log.ini a directory, the verified sync fails when writing its status line.
         fs::create_directories(fx.f.data_dir() / "sync_log.ini");
         fx.f.launcher.then_exit(0, stores(fx, "2026-03-02"));
       },
       false,
       "写入日志失败: Is a directory (os error 21)",
       {kRunClient, kCheckWait, L("2026-03-02 20:00:02", "data_verify", "INFO", compared("2026-03-02", "2026-03-02"))}},
      {"sync_log.ini cannot be written: the skip fails",
       evening,
       false,
       [](Fixture& fx) {
         fs::create_directories(fx.f.data_dir() / "sync_log.ini");
         // The unforced skip fails on its status line, as in the config table.
         fx.set_latest("2026-03-02");
       },
       false,
       "写入日志失败: Is a directory (os error 21)",
       {}},
  };
  run_cases(cases, false);
}

// An unreadable machine code makes every database query use "unknown", and a failed query counts
// as an empty newest date. The logged comparison shows nothing before the target, and each check
// fails.
TEST(DataSyncRun, AnUnreadableIdentifierQueriesWithUnknownAndAFailedQueryCountsAsEmpty) {
  Fixture fx(at(2026, 3, 2, 20, 0));
  fx.f.machine_code = platform::fail("未找到MACHINE_CODE");
  fx.f.latest_date = platform::fail("打开数据库失败");
  fx.f.launcher.then_exit(0);
  fx.f.launcher.then_exit(0);
  fx.f.launcher.then_exit(0);
  EXPECT_EQ(run_data_sync(fx.f.env(), false).error(), "在 3 次尝试后，数据同步失败。");
  const auto lines = fx.transcript.lines();
  // lines[2] is the first check's log line, after the client run and the 2 s sleep.
  EXPECT_EQ(lines[2], L("2026-03-02 20:00:02", "data_verify", "INFO", "数据库最新日期: , 目标日期: 2026-03-02"));
  EXPECT_THAT(fx.f.queried_codes, ElementsAre("unknown", "unknown", "unknown", "unknown"));  // the skip and 3 checks
}

// The config update and the data sync share one clock, and the config step's status line goes into
// sync_log.ini at 20:00:02. The client's callback overwrites the file with its section, and the
// sync's status line, stamped at its 20:00:04 check, is written above it.
TEST(UpdateRuns, TheClientsRewriteLeavesOnlyTheSyncStatusAboveItsSection) {
  Fixture fx(at(2026, 3, 2, 20, 0));
  const std::string section = "[同步日志]\n上次同步时间 = 2026-03-02 20:00:00\n同步状态 = 成功\n详情 = ok";
  fx.f.launcher.then_exit(0, [&fx] { fx.write_config(); });
  fx.f.launcher.then_exit(0, [&] {
    testsupport::write_file(fx.f.data_dir() / "sync_log.ini", section);
    fx.set_latest("2026-03-02");
  });
  ASSERT_TRUE(run_config_update(fx.f.env(), true));
  ASSERT_TRUE(run_data_sync(fx.f.env(), true));
  EXPECT_EQ(testsupport::read_file(fx.f.data_dir() / "sync_log.ini"),
            "[2026-03-02 20:00:04] 数据同步成功至 2026-03-02\n" + section);
}

// A launcher that counts the children running at once; each child takes real time.
class CountingLauncher final : public platform::Launcher {
 public:
  // Counts the children running at once and keeps the largest count in max_; the 20 ms real sleep
  // gives overlapping calls time to be seen.
  platform::Result<platform::LaunchResult> run(const platform::LaunchSpec&) override {
    const int now = ++running_;
    int seen = max_.load();
    // compare_exchange_weak reloads seen when it fails, so the loop ends once max_ is already at
    // least now or the swap succeeds.
    while (now > seen && !max_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(20ms);
    --running_;
    // Exit code 101 makes each attempt a failed one.
    return platform::LaunchResult{101, {}, {}};
  }
  std::atomic<int> running_ = 0, max_ = 0;
};

// Two config steps and two data steps run on four threads sharing one env and its child lock. Each
// step fails after its three attempts, and the largest count seen must be 1.
TEST(UpdateRuns, NoTwoChildrenRunAtOnce) {
  FakeUpdateEnv f(at(2026, 3, 2, 20, 0));
  testsupport::write_file(f.data_dir() / kUpdaterExe, "");
  testsupport::write_file(f.data_dir() / kClientExe, "");
  CountingLauncher launcher;
  UpdateEnv env = f.env();
  // Only the launcher is replaced; the clock, child lock and paths remain the fake's.
  env.launcher = &launcher;
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&env] { EXPECT_FALSE(run_config_update(env, true)); });
    threads.emplace_back([&env] { EXPECT_FALSE(run_data_sync(env, true)); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(launcher.max_.load(), 1);
}

}  // namespace
}  // namespace ostrel
