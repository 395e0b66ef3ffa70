// The whole system under an X server: the tray host with its real set-up (overlay thread, start-up
// job, schedulers, tray), the real updater and client installed under their names, the loopback
// data server, and the settings page in the real web engine.
//
// The tray host finds its data directory beside its executable, so the test copies its own binary
// into a temporary installation as "ostrel" and runs it there in host mode: that copy assembles
// the application exactly as the program's start-up does and, as the test harness's only extra,
// drives the settings page from its main loop (clicks on the page's elements, reading them back).
// Like the program, the copy ends without running exit handlers under its threads (self_copy.h).
// The parent checks what reached the disk and the pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "frame/app_context.h"
#include "app_main.h"
#include "settings/config_ini.h"
#include "gui/gtk_menu.h"
#include "installation.h"
#include "real_engine.h"
#include "self_copy.h"
#include "frame/instance_guard.h"
#include "platform/desktop.h"
#include "common/paths.h"
#include "platform/clock.h"
#include "records/record_queries.h"
#include "calendar/trading_calendar.h"

#include <gdk/gdkx.h>  // last: Xlib defines Status as a macro
#undef Status

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;

// Set in the copy that plays the tray host: the newest list date the server holds (the latest
// target trading date of the test's span, which passes the host's checks on either side of 18:05).
constexpr const char* kHostTarget = "OSTREL_SYSTEM_TEST_TARGET";
constexpr const char* kSettingsTitle = "Ostrelview v1.20";

// Created by the tray host once the settings page listens: the installed updater waits for it.
constexpr const char* kPageListens = "page-listens";

const std::vector<std::string> kShots = {"whole-system-startup.png", "whole-system-sync-log.png",
                                         "whole-system-manual.png"};

bool has_line(const fs::path& log, const std::string& line) {
  const auto lines = e2e::log_lines_without_time(log);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- the tray host's side (runs in the copy, on its main thread) ----

using testsupport::pump_until;

// How long the page may take to load, to answer, or to show what a finished job or a click
// wrote: an upper bound for the sanitizer build on a loaded machine, far above what the release
// build needs. Every wait on the page is a deadline on a condition, so passing runs never wait it.
constexpr std::chrono::seconds kPageCatchesUp = 90s;

platform::Result<Json> evaluate(const AppHandle& app, const std::string& script) {
  return testsupport::evaluate(app, "settings", script, kPageCatchesUp);
}

bool wait_page(const AppHandle& app, const std::string& script, std::chrono::seconds limit) {
  return testsupport::wait_for(app, "settings", script, limit);
}

std::string page_text(const AppHandle& app, const std::string& script) {
  auto r = evaluate(app, script);
  return r && r->is_string() ? r->get<std::string>() : "(" + (r ? r->dump() : r.error()) + ")";
}

using testing::menu_item;

GtkWindow* settings_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* t = toplevels; t && !found; t = t->next) {
    auto* w = GTK_WINDOW(t->data);
    const char* title = gtk_window_get_title(w);
    if (title && std::string(title) == kSettingsTitle && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(toplevels);
  return found;
}

// A picture of the settings window once the page has painted, taken without stopping the loop.
void take_picture(const std::string& name) {
  GtkWindow* window = settings_window();
  ASSERT_TRUE(window);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(1100, 750));
  const auto id = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  fs::create_directories(ARTIFACT_DIR);
  testsupport::BackgroundProcess shot({SCREENSHOT_EXE, std::string(ARTIFACT_DIR) + "/" + name, "--window",
                                       std::to_string(id), "--wait-rendered", "60"},
                                      {.timeout_seconds = 0});
  std::optional<int> code;
  ASSERT_TRUE(pump_until([&] { return (code = shot.poll_exit()).has_value(); }, 90s)) << name;
  EXPECT_EQ(*code, 0) << name;
}

// Scrolls the page and lets two frames be drawn, so that a picture shows the new place. The
// waits are a page's: a loaded machine running the sanitizer build may answer only after seconds.
bool scroll(const AppHandle& app, const std::string& script) {
  if (!wait_page(app, script, kPageCatchesUp)) return false;
  return wait_page(app,
                   "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                   "return true;",
                   kPageCatchesUp);
}

// Lets the held updater run: at the end of its scope in any case, so that a failed check leaves no
// job waiting.
struct UpdaterGate {
  ~UpdaterGate() { open(); }
  void open() const { testsupport::write_file(exe_dir_path() / kPageListens, ""); }
};

void drive_settings_page(const AppHandle& app, const std::string& newest) {
  const fs::path log = exe_dir_path() / "update_events.log";
  UpdaterGate gate;
  ASSERT_TRUE(wait_page(app,
                        "return document.readyState === 'complete' && location.pathname === '/settings.html'"
                        " && !!document.querySelector('#update-status-container .event-log');",
                        kPageCatchesUp));
  // Events reach only the listeners a page already has, so the start-up job's children wait until
  // the page listens. The panel asked to listen when it was built; the host answers a page's calls
  // in turn, so once a listen of the test's own is answered, the page's listeners are in place.
  auto listening = evaluate(app,
                            "const off = await window.__HOST__.event.listen('update_event', () => {});"
                            "await off(); return true;");
  ASSERT_TRUE(listening && *listening == Json(true)) << (listening ? listening->dump() : listening.error());
  gate.open();

  // The start-up job brings the installation up to date; the page hears it and reloads.
  ASSERT_TRUE(pump_until([&] { return has_line(log, "[startup] [END] 执行完成"); }, 240s));
  const std::string date_line = "本地数据库最新日期: " + newest + "\\n";
  EXPECT_TRUE(wait_page(app,
                        "return document.getElementById('log-display').value.startsWith('" + date_line +
                            "') && document.getElementById('log-display').value.includes('数据同步成功至 " +
                            newest + "');",
                        kPageCatchesUp))
      << page_text(app, "return document.getElementById('log-display').value;");
  EXPECT_TRUE(wait_page(app,
                        "return document.querySelector('.event-log').textContent.includes("
                        "'[startup] [success] 配置更新成功。; 数据同步成功至 " +
                            newest + "');",
                        kPageCatchesUp))
      << page_text(app, "return document.querySelector('.event-log').textContent;");
  EXPECT_TRUE(wait_page(app,
                        "const b = document.getElementById('manual-update');"
                        "return !b.disabled && b.textContent === '手动更新数据';",
                        kPageCatchesUp));
  take_picture(kShots[0]);
  ASSERT_TRUE(scroll(app, "document.getElementById('log-display').scrollIntoView(); return window.scrollY > 0;"))
      << page_text(app, "return `scrollY ${window.scrollY}, ${document.readyState}`;");
  take_picture(kShots[1]);
  ASSERT_TRUE(scroll(app, "window.scrollTo(0, 0); return window.scrollY === 0;"))
      << page_text(app, "return `scrollY ${window.scrollY}, ${document.readyState}`;");

  // A manual update through the page's button runs both children again.
  auto clicked = evaluate(app, R"(
    const b = document.getElementById('manual-update');
    b.click();
    return { disabled: b.disabled, text: b.textContent };)");
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ(clicked->value("disabled", false), true);
  EXPECT_THAT(clicked->value("text", ""), ::testing::AnyOf("更新中...", "后台更新中..."));
  ASSERT_TRUE(pump_until([&] { return has_line(log, "[manual] [END] 执行完成"); }, 240s));
  EXPECT_TRUE(wait_page(app, R"(
    const panel = document.getElementById('update-status-container');
    const b = document.getElementById('manual-update');
    return panel.querySelector('.event-log').textContent.includes('[manual] [start] 用户手动启动更新')
        && panel.querySelector('.event-log').textContent.includes('[manual] [success] ')
        && panel.querySelector('.task-name').textContent === 'manual'
        && panel.querySelector('.task-progress').textContent === 'success'
        && panel.querySelector('.status-text').textContent === '成功'
        && !b.disabled && b.textContent === '手动更新数据';)",
                        kPageCatchesUp))
      << page_text(app, "return document.getElementById('update-status-container').textContent;");

  // A switch changed in the page reaches config.ini and the tray's mark. The manual run's updater
  // rewrote config.ini without the switches, so both read as their default again.
  GtkWidget* analysis_mark = menu_item("分析图显示悬浮窗");
  GtkWidget* minutes_mark = menu_item("分时图显示悬浮窗");
  ASSERT_TRUE(analysis_mark && minutes_mark);
  auto marked = [](GtkWidget* item) { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) == TRUE; };
  const bool analysis = marked(analysis_mark), minutes = marked(minutes_mark);
  ASSERT_TRUE(wait_page(app,
                        fmt::format("return document.getElementById('flag-analysis').checked === {} && "
                                    "document.getElementById('flag-minutes').checked === {};",
                                    analysis, minutes),
                        kPageCatchesUp));
  auto changed = evaluate(app, "document.getElementById('flag-analysis').click(); return true;");
  ASSERT_TRUE(changed) << changed.error();
  const fs::path config = data_dir() / "config.ini";
  EXPECT_TRUE(pump_until(
      [&] {
        const auto flags = read_overlay_flags(config);
        return flags && flags->analysis == !analysis && flags->minutes == minutes;
      },
      kPageCatchesUp))
      << testsupport::read_file(config);
  EXPECT_TRUE(pump_until([&] { return marked(analysis_mark) == !analysis; }, kPageCatchesUp));
  EXPECT_EQ(marked(minutes_mark), minutes);
  EXPECT_TRUE(wait_page(app,
                        "return [...document.querySelectorAll('.toast')].some(t => t.textContent === "
                        "'悬浮窗设置已保存');",
                        kPageCatchesUp));
  take_picture(kShots[2]);
}

TEST(WholeSystemHost, DrivesTheSettingsPage) {
  const char* target = std::getenv(kHostTarget);
  if (!target) GTEST_SKIP() << "runs only as the installed tray host of WholeSystem";
  platform::desktop::prepare_desktop_threads();
  kill_previous_instance();
  HostServices& host = host_services();
  auto options = application_options(host, build_app_context(), program_commands(host), program_tray_services(host));
  testsupport::run_in_engine(std::move(options),
                             [t = std::string(target)](const AppHandle& app) { drive_settings_page(app, t); });
}

// ---- the test's side ----

std::pair<int, int> png_size(const fs::path& file) {
  const std::string bytes = testsupport::read_file(file);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return (int(static_cast<unsigned char>(bytes[at])) << 24) | (int(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (int(static_cast<unsigned char>(bytes[at + 2])) << 8) | int(static_cast<unsigned char>(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

int count_lines(const std::string& text, const std::string& line) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++n;
  return n;
}

// Installs the updater behind a script that waits for the tray host to create kPageListens (at
// most ten minutes, so that a host that died first leaves no process behind).
void hold_updater(const e2e::Installation& inst) {
  const fs::path updater = inst.resources() / "brenlow-nohead_upx.exe";
  const fs::path held = inst.resources() / "brenlow-held";
  fs::rename(updater, held);
  testsupport::write_file(updater, fmt::format("#!/bin/sh\n"
                                               "i=0\n"
                                               "while [ ! -e '{}' ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                               "exec '{}' \"$@\"\n",
                                               (inst.root() / kPageListens).string(), held.string()));
  fs::permissions(updater, fs::perms::owner_all);
}

TEST(WholeSystem, TheSettingsPageFollowsTheRealUpdatesAndSwitches) {
  if (std::getenv(kHostTarget)) GTEST_SKIP() << "the host's own run";
  const auto fonts = testsupport::run_command({"fc-list", ":lang=zh", "family"});
  ASSERT_FALSE(fonts.out.empty()) << "no CJK font: the pictures would show boxes";

  e2e::Installation inst;
  inst.install_client(QUILLET_EXE);
  inst.set_terminal();
  const std::string newest = target_data_date_ahead(platform::system_clock().now_local(), e2e::kLongestTestRun);
  inst.start_server({"--sync-securities", "6", "--sync-days", "5", "--sync-list-rows", "3", "--sync-end", newest});
  hold_updater(inst);
  const fs::path exe = inst.root() / "ostrel";
  testsupport::copy_self(exe);
  for (const auto& name : kShots) fs::remove(fs::path(ARTIFACT_DIR) / name);

  auto env = testsupport::without_proxies();
  env[kHostTarget] = newest;
  env["APPDATA"] = inst.app_data().string();
  env["SSL_CERT_FILE"] = std::nullopt;
  const auto host = testsupport::run_self_copy(exe, "WholeSystemHost.*",
                                               {.working_dir = inst.root(), .env = env, .timeout_seconds = 560});
  EXPECT_EQ(testsupport::ending(host), "exited with code 0") << host.out << host.err;
  EXPECT_THAT(host.out, HasSubstr("[  PASSED  ] 1 test."));

  // Both jobs ran both children, in turn, against the server.
  const auto lines = e2e::log_lines_without_time(inst.root() / "update_events.log");
  for (const std::string task : {"startup", "manual"}) {
    EXPECT_THAT(lines, Contains("[" + task + "] [START] 开始执行"));
    EXPECT_THAT(lines, Contains("[" + task + "] [SUCCESS] 配置更新成功。; 数据同步成功至 " + newest));
    EXPECT_THAT(lines, Contains("[" + task + "] [END] 执行完成"));
  }
  EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with("[data_verify] [INFO] 数据库最新日期: " + newest); }),
            2);
  const std::string requests = testsupport::read_file(inst.root() / "server.log");
  EXPECT_EQ(count_lines(requests, "GET /config"), 2) << requests;
  EXPECT_EQ(count_lines(requests, "POST /sync_bulk"), 2) << requests;
  const auto code = read_machine_code(inst.resources() / "config.ini");
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(query_latest_date((inst.resources() / "client_lhb.db").string(), *code).value_or("failed"), newest);
  EXPECT_THAT(inst.read("sync_log.ini"), MatchesRegex("\\[[-0-9: ]{19}\\] 数据同步成功至 " + newest +
                                                      "\n\\[同步日志\\]\n(.|\n)*同步状态 = 成功\n(.|\n)*"));
  // The switch, written after the manual run rewrote config.ini: the default (both on) with the
  // analysis chart's switched off.
  EXPECT_THAT(inst.read("config.ini"), HasSubstr("[OVERLAY]\nanalysis=false\nminutes=true\n"));

  for (const auto& name : kShots) {
    const fs::path shot = fs::path(ARTIFACT_DIR) / name;
    ASSERT_TRUE(fs::exists(shot)) << name;
    EXPECT_EQ(png_size(shot), std::make_pair(1100, 750)) << name;
  }
}

}  // namespace
}  // namespace ostrel
