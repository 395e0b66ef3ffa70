// The two runs with the real updater and client, started by the real launcher, against the
// loopback data server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "settings/config_ini.h"
#include "installation.h"
#include "platform/files.h"
#include "records/record_queries.h"
#include "calendar/trading_calendar.h"
#include "update_fakes.h"
#include "scheduler/update_log.h"
#include "scheduler/update_runs.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// The machine's clocks, but a retry wait only counts as done: the test never sleeps 240 s.
class FastRetryClock final : public platform::Clock {
 public:
  platform::LocalDateTime now_local() const override { return platform::system_clock().now_local(); }
  std::int64_t now_unix_ms() const override { return platform::system_clock().now_unix_ms(); }
  std::chrono::milliseconds monotonic() const override { return platform::system_clock().monotonic(); }
  void sleep_for(std::chrono::milliseconds d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
    }
    if (d <= 5s) platform::system_clock().sleep_for(d);
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// A pattern for one of two dates: a value taken at the start of a run and at its end.
std::string either(const std::string& first, const std::string& last) {
  return first == last ? first : "(" + first + "|" + last + ")";
}

struct RealInstallation : e2e::Installation {
  RealInstallation() : app_data_env("APPDATA", app_data().string()), cert_env("SSL_CERT_FILE", std::nullopt) {
    install_client(QUILLET_EXE);
    set_terminal();
  }
  UpdateEnv env() {
    const fs::path dir = resources();
    return UpdateEnv{
        &clock,
        &platform::system_launcher(),
        &sink,
        dir,
        root() / "update_events.log",
        [dir] { return read_machine_code(dir / "config.ini"); },
        [dir](const std::string& code) { return query_latest_date((dir / "client_lhb.db").string(), code); },
        [](const fs::path& db, const std::string& code) { return query_latest_date(db.string(), code); },
        &child_lock};
  }
  // A client that exits 0 doing nothing, and the probe installed as the tray host: its path.
  fs::path probe_host_with_idle_client() const {
    const fs::path client = resources() / kClientExe;
    fs::remove(client);
    testsupport::write_file(client, "#!/bin/sh\nexit 0\n");
    fs::permissions(client, fs::perms::owner_all);
    const fs::path host = root() / "ostrel";
    fs::copy_file(PROBE_EXE, host);
    return host;
  }
  std::vector<std::string> log_lines() const {
    const std::string text = testsupport::read_file(root() / "update_events.log");
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }

  // The children inherit this process's environment: their own application-data folder, no proxy.
  testsupport::ScopedEnv app_data_env, cert_env;
  testsupport::ScopedEnvOverrides no_proxies{testsupport::without_proxies()};
  FastRetryClock clock;
  testing::RecordingEventSink sink;
  std::mutex child_lock;
};

// The server holds lists up to the latest target of the test's span, and each check compares with
// the target of its own moment: the assertions accept what a run across 18:05 or midnight logs.
TEST(UpdateRunsEndToEnd, TheUpdaterAndTheClientBringTheInstallationUpToDate) {
  RealInstallation inst;
  const platform::LocalDateTime start = inst.clock.now_local();
  const std::string newest = target_data_date_ahead(start, e2e::kLongestTestRun);
  inst.start_server({"--sync-securities", "6", "--sync-days", "5", "--sync-list-rows", "3", "--sync-end", newest});

  const auto config = run_config_update(inst.env(), true);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, "配置更新成功。");
  const auto code = read_machine_code(inst.resources() / "config.ini");
  ASSERT_TRUE(code) << code.error();

  const auto data = run_data_sync(inst.env(), true);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, "数据同步成功至 " + newest);
  EXPECT_EQ(query_latest_date((inst.resources() / "client_lhb.db").string(), *code), newest);
  // The client's rewrite dropped the configuration step's line; the sync's line sits above its section.
  EXPECT_THAT(inst.read("sync_log.ini"),
              MatchesRegex("\\[[-0-9: ]{19}\\] 数据同步成功至 " + newest +
                           "\n\\[同步日志\\]\n上次同步时间 = [-0-9: ]{19}\n同步状态 = 成功\n(.|\n)*"));

  const platform::LocalDateTime checked = inst.clock.now_local();
  const std::string day = either(format_date(start), format_date(checked));
  const std::string target = either(target_data_date(start), target_data_date(checked));
  const std::string stamp = "\\[[-0-9: .]{23}\\] ";
  EXPECT_THAT(inst.log_lines(),
              ElementsAre(MatchesRegex(stamp + "\\[config_verify\\] \\[INFO\\] 文件修改日期: " + day + ", 今天日期: " + day),
                          MatchesRegex(stamp + "\\[data_verify\\] \\[INFO\\] 数据库最新日期: " + newest +
                                       ", 目标日期: " + target)));
  EXPECT_THAT(inst.clock.sleeps(), ElementsAre(2s, 2s));

  // Unforced runs now find both current and start nothing; after midnight config.ini is
  // yesterday's, and the updater runs again.
  const std::string unforced_config = run_config_update(inst.env(), false).value_or("failed");
  if (format_date(start) == format_date(inst.clock.now_local()))
    EXPECT_EQ(unforced_config, "配置文件已是当天，跳过配置更新。");
  else
    EXPECT_THAT(unforced_config, ::testing::AnyOf("配置文件已是当天，跳过配置更新。", "配置更新成功。"));
  const std::size_t config_sleeps = inst.clock.sleeps().size();
  EXPECT_EQ(run_data_sync(inst.env(), false).value_or("failed"), "数据已是最新 (日期: " + newest + ")，跳过数据同步。");
  EXPECT_THAT(inst.read("sync_log.ini"),
              MatchesRegex("\\[[-0-9: ]{19}\\] 数据已是最新，跳过同步\n\\[同步日志\\]\n(.|\n)*"));
  EXPECT_EQ(inst.clock.sleeps().size(), config_sleeps);
}

TEST(UpdateRunsEndToEnd, AnUpdaterThatCannotReachItsServerFailsThoughConfigIniIsFromToday) {
  RealInstallation inst;
  inst.set_server_address("http://127.0.0.1:1");  // nothing listens there
  const std::string earlier = "[AUTH]\nmachine_code = 0123456789abcdef_fedcba9876543210\n[OVERLAY]\nanalysis = false\n";
  testsupport::write_file(inst.resources() / "config.ini", earlier);

  const auto config = run_config_update(inst.env(), true);
  EXPECT_EQ(config.has_value() ? *config : config.error(), "在 3 次尝试后，配置更新失败。");
  EXPECT_EQ(inst.read("config.ini"), earlier);
  EXPECT_THAT(inst.clock.sleeps(), ElementsAre(2s, 240s, 2s, 240s, 2s));
  EXPECT_THAT(inst.read("sync_log.ini"), MatchesRegex("\\[[-0-9: ]{19}\\] 配置更新失败-达最大重试次数\n"));
  // The updater handled its failure and exited 0 each time: the check ran and refused.
  const auto lines = inst.log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.ends_with("[config_verify] [INFO] 配置文件未被本次更新改写，验证失败");
                          }),
            3);
}

// A current database where the tray host's commands find it (beside the executable) but none in
// the data directory, and a client that exits 0 doing nothing: the sync step, in the program's
// own wiring, neither skips nor passes its check; the sync-log command still finds that database.
TEST(UpdateRunsEndToEnd, TheSyncStepReadsOnlyTheDataDirectorysDatabase) {
  RealInstallation inst;
  const platform::LocalDateTime start = inst.clock.now_local();
  const std::string newest = target_data_date_ahead(start, e2e::kLongestTestRun);
  inst.start_server({"--sync-securities", "6", "--sync-days", "5", "--sync-list-rows", "3", "--sync-end", newest});
  ASSERT_TRUE(run_config_update(inst.env(), true));
  ASSERT_EQ(run_data_sync(inst.env(), true).value_or("failed"), "数据同步成功至 " + newest);
  fs::rename(inst.resources() / "client_lhb.db", inst.root() / "client_lhb.db");
  const fs::path host = inst.probe_host_with_idle_client();

  const auto sync_log = testsupport::run_command({host.string(), "sync-log"});
  EXPECT_EQ(sync_log.exit_code, 0) << sync_log.out << sync_log.err;
  EXPECT_THAT(sync_log.out, ::testing::StartsWith("本地数据库最新日期: " + newest + "\n"));

  for (const char* mode : {"sync-unforced", "sync"}) {
    SCOPED_TRACE(mode);
    fs::remove(inst.root() / "update_events.log");
    const auto run = testsupport::run_command({host.string(), mode});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "在 3 次尝试后，数据同步失败。");
    EXPECT_THAT(inst.read("sync_log.ini"), MatchesRegex("\\[[-0-9: ]{19}\\] 数据同步失败-达最大重试次数\n(.|\n)*"));
    const auto lines = e2e::log_lines_without_time(inst.root() / "update_events.log");
    const auto check = MatchesRegex("\\[data_verify\\] \\[INFO\\] 数据库最新日期: , 目标日期: " +
                                    either(target_data_date(start), target_data_date(inst.clock.now_local())));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return ::testing::Value(l, check); }),
              3);
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("数据同步成功至"))));
  }
}

// The status line goes on top of a sync_log.ini of any size without the file being held whole:
// the host, in its own wiring, writes its three lines of a failing sync step above a client section
// of 64 MiB in no more memory than above a small one.
TEST(UpdateRunsEndToEnd, TheStatusLineGoesAboveALargeLogInBoundedMemory) {
  RealInstallation inst;
  const fs::path host = inst.probe_host_with_idle_client();

  constexpr std::size_t kMiB = std::size_t{1} << 20;
  std::size_t peak[2] = {};
  for (const std::size_t details : {std::size_t{1}, 64 * kMiB}) {
    SCOPED_TRACE(details);
    std::string section = "[同步日志]\n上次同步时间 = 2026-03-02 18:30:00\n同步状态 = 失败\n详情 = ";
    section.append(details, 'x');
    section += '\n';
    testsupport::write_file(inst.resources() / "sync_log.ini", "[2026-03-02 18:31:00] 数据同步失败\n" + section);
    const auto run = testsupport::run_command({host.string(), "sync"}, {.measure_memory = true});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    peak[details > 1] = run.peak_rss;
    const std::string log = inst.read("sync_log.ini");
    const std::string line = "] 数据同步失败-达最大重试次数\n";
    ASSERT_EQ(log.size(), std::string_view("[2026-03-02 18:31:00").size() + line.size() + section.size());
    EXPECT_EQ(log.find(line), std::string_view("[2026-03-02 18:31:00").size());
    EXPECT_TRUE(log.ends_with(section));
  }
  EXPECT_LT(peak[1], peak[0] + 16 * kMiB) << "small log " << peak[0] << ", large log " << peak[1];
}

TEST(UpdateRunsEndToEnd, AChildPrintingMoreThanAPipeHoldsDoesNotHang) {
  RealInstallation inst;
  const fs::path updater = inst.resources() / kUpdaterExe;
  testsupport::write_file(updater,
                          "#!/bin/sh\n"
                          "head -c 4194304 /dev/zero | tr '\\0' x\n"
                          "head -c 4194304 /dev/zero | tr '\\0' y >&2\n"
                          "printf '[AUTH]\\nmachine_code = m\\n' > config.ini\n");
  fs::permissions(updater, fs::perms::owner_all);
  const auto config = run_config_update(inst.env(), true);
  EXPECT_EQ(config.has_value() ? *config : config.error(), "配置更新成功。");
  EXPECT_EQ(inst.read("config.ini"), "[AUTH]\nmachine_code = m\n");
}

}  // namespace
}  // namespace ostrel
