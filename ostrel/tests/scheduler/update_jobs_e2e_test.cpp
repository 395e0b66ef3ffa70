// The update jobs with the real updater and client against the loopback data server, under an
// X server: the real tray host's start-up job, and the completion event reaching the pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "frame/app_context.h"
#include "frame/commands.h"
#include "scheduler/app_event_sink.h"
#include "app_main.h"
#include "settings/config_ini.h"
#include "installation.h"
#include "real_engine.h"
#include "records/record_queries.h"
#include "calendar/trading_calendar.h"
#include "scheduler/update_jobs.h"
#include "scheduler/update_log.h"
#include "scheduler/update_runs.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// An installation with the real children, a terminal folder and the data server holding lists up
// to the latest target date of the test's span, which passes the host's checks on either side of
// 18:05; the children get this installation's application-data folder and no proxy.
struct LiveInstallation : e2e::Installation {
  LiveInstallation() : app_data_env("APPDATA", app_data().string()), cert_env("SSL_CERT_FILE", std::nullopt) {
    install_client(QUILLET_EXE);
    set_terminal();
    newest = target_data_date_ahead(platform::system_clock().now_local(), e2e::kLongestTestRun);
    start_server({"--sync-securities", "6", "--sync-days", "5", "--sync-list-rows", "3", "--sync-end", newest});
  }
  void expect_brought_up_to_date(const std::vector<std::string>& lines) {
    EXPECT_THAT(lines, Contains("[startup] [START] 开始执行"));
    EXPECT_THAT(lines, Contains(HasSubstr("[config_verify] [INFO] ")));
    EXPECT_THAT(lines, Contains(HasSubstr("[data_verify] [INFO] 数据库最新日期: " + newest)));
    EXPECT_THAT(lines, Contains("[startup] [SUCCESS] 配置更新成功。; 数据同步成功至 " + newest));
    EXPECT_THAT(lines, Contains("[startup] [END] 执行完成"));
    EXPECT_THAT(read("sync_log.ini"), MatchesRegex("\\[[-0-9: ]{19}\\] 数据同步成功至 " + newest +
                                                   "\n\\[同步日志\\]\n(.|\n)*同步状态 = 成功\n(.|\n)*"));
    const auto code = read_machine_code(resources() / "config.ini");
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(query_latest_date((resources() / "client_lhb.db").string(), *code).value_or("failed"), newest);
    EXPECT_TRUE(has("client_sequences.db"));
  }

  testsupport::ScopedEnv app_data_env, cert_env;
  testsupport::ScopedEnvOverrides no_proxies{testsupport::without_proxies()};
  std::string newest;
};

bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(UpdateJobsEndToEnd, TheRealTrayHostsStartupJobBringsTheInstallationUpToDate) {
  LiveInstallation inst;
  const fs::path exe = inst.root() / "ostrel";
  fs::copy_file(OSTREL_EXE, exe);
  const fs::path log = inst.root() / "update_events.log";

  testsupport::BackgroundProcess host({exe.string()}, {.timeout_seconds = 0});
  // The job's end, and the first lines of the other update threads, which run beside it.
  const auto daily = MatchesRegex("\\[daily\\] \\[INFO\\] daily定时器随机延迟: [0-9]+分钟[0-9]+秒");
  const auto queue = HasSubstr("[queue] [INFO] ");
  auto all_there = [&](const std::vector<std::string>& lines) {
    return contains_line(lines, "[startup] [END] 执行完成") && ::testing::Value(lines, Contains(daily)) &&
           ::testing::Value(lines, Contains(queue));
  };
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (!all_there(e2e::log_lines_without_time(log)) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(host.poll_exit()) << "the tray host ended";
    std::this_thread::sleep_for(100ms);
  }
  const auto lines = e2e::log_lines_without_time(log);
  inst.expect_brought_up_to_date(lines);
  EXPECT_THAT(lines, Contains(daily));
  EXPECT_THAT(lines, Contains(queue));
  EXPECT_FALSE(host.poll_exit());
}

using testsupport::evaluate;
using testsupport::wait_for;

// Both pages listen for the start-up completion; then the job may start (`release`), and both
// must hear it.
void check_pages(const AppHandle& app, const std::function<void()>& release) {
  for (const char* label : {"main", "settings"}) {
    ASSERT_TRUE(wait_for(app, label,
                         "return document.readyState === 'complete' && location.pathname === '/settings.html'"
                         " && !!window.__HOST__;",
                         90s))
        << label;
    auto listen = evaluate(app, label, R"(
      window.__heard = [];
      await window.__HOST__.event.listen('startup_update_completed', e => window.__heard.push(e.payload));
      return true;)");
    ASSERT_TRUE(listen && *listen == Json(true)) << label;
  }
  release();
  for (const char* label : {"settings", "main"})
    EXPECT_TRUE(wait_for(app, label, "return JSON.stringify(window.__heard) === '[\"启动时强制更新完成\"]';", 120s))
        << label;
}

TEST(UpdateJobsEndToEnd, TheStartupCompletionReachesBothPages) {
  LiveInstallation inst;
  std::mutex child_lock;
  std::latch listening(1);
  std::promise<void> job_done;
  static HostServices host;
  TrayServices services;
  services.read_overlay_flags = [] { return std::optional<OverlayFlags>(); };
  services.set_overlay_flags = [](const AppHandle&, bool, bool) -> platform::Result<void> { return {}; };
  services.background_threads = {[&](AppHandle app) {
    JobContext ctx;
    auto sink = std::make_shared<AppEventSink>(app);
    const fs::path dir = inst.resources();
    ctx.env =
        UpdateEnv{&platform::system_clock(),
                  &platform::system_launcher(),
                  sink.get(),
                  dir,
                  inst.root() / "update_events.log",
                  [dir] { return read_machine_code(dir / "config.ini"); },
                  [dir](const std::string& code) { return query_latest_date((dir / "client_lhb.db").string(), code); },
                  [](const fs::path& db, const std::string& code) { return query_latest_date(db.string(), code); },
                  &child_lock};
    ctx.config_update = run_config_update;
    ctx.data_sync = run_data_sync;
    ctx.busy = &host.update_busy;
    ctx.keep_alive = sink;
    // The job's context goes before the thread tells it is done: once the test has heard that,
    // nothing of the test's is touched any more, and the process may end.
    spawn_detached([ctx, &listening, &job_done]() mutable {
      listening.wait();
      startup_update_job(ctx);
      ctx = JobContext();
      job_done.set_value();
    });
  }};
  auto options = application_options(host, build_app_context(), program_commands(host), services);
  testsupport::run_in_engine(std::move(options), [&](const AppHandle& app) {
    bool released = false;
    check_pages(app, [&] {
      released = true;
      listening.count_down();
    });
    if (!released) listening.count_down();  // a failed check must not leave the job waiting
  });
  // The job thread runs in this process: it must be done with the installation and the lock
  // before they go, and before the process's exit handlers run.
  ASSERT_EQ(job_done.get_future().wait_for(600s), std::future_status::ready);
  inst.expect_brought_up_to_date(e2e::log_lines_without_time(inst.root() / "update_events.log"));
}

}  // namespace
}  // namespace ostrel
