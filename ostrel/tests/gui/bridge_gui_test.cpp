// The page bridge in the real web engine, with the program's configuration and pages: runs under
// an X server (xvfb-run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app_main.h"
#include "frame/app_context.h"
#include "frame/commands.h"
#include "platform/gui/gtk_backend.h"
#include "platform/system.h"
#include "settings/config_ini.h"
#include "gtk_menu.h"
#include "real_engine.h"
#include "test_support.h"

#include <gdk/gdkx.h>  // last: Xlib defines Status as a macro
#undef Status

namespace ostrel {
namespace {

using namespace std::chrono_literals;

using testsupport::evaluate;
using testsupport::wait_for;

void exercise_bridge(const AppHandle& app) {
  // Both windows end up on the settings page, with the host interface in place.
  for (const char* label : {"main", "settings"})
    ASSERT_TRUE(wait_for(app, label,
                         "return document.readyState === 'complete' && location.pathname === '/settings.html'"
                         " && !!window.__HOST__;"))
        << label;

  auto resolved = evaluate(app, "settings", "return await window.__HOST__.core.invoke('get_latest_db_date', {});");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, Json("2026-12-11"));

  const std::string rejected_script = R"(
    try { await window.__HOST__.core.invoke('check_autostart'); return 'resolved'; }
    catch (e) { return { type: typeof e, value: e }; })";
  auto rejected = evaluate(app, "main", rejected_script);
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->value("type", ""), "string");
  EXPECT_EQ(rejected->value("value", ""), "无法获取用户目录");

  auto refused = evaluate(app, "settings", R"(
    try { await window.__HOST__.core.invoke('plugin:window|close', {}); return 'closed'; }
    catch (e) { return e; })");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, Json("Command plugin:window|close not allowed by ACL"));

  // Listeners in both pages hear an event sent from another thread to "settings".
  for (const char* label : {"main", "settings"}) {
    auto listening = evaluate(app, label, R"(
      window.__heard = [];
      await window.__HOST__.event.listen('ping', e => window.__heard.push(e.payload));
      return true;)");
    ASSERT_TRUE(listening && *listening == Json(true)) << label;
  }
  std::thread([app] { app.emit_to("settings", "ping", Json{{"n", 1}}); }).join();
  for (const char* label : {"main", "settings"})
    EXPECT_TRUE(wait_for(app, label, "return JSON.stringify(window.__heard) === '[{\"n\":1}]';")) << label;

  // The windows stay on the application's own pages.
  (void)evaluate(app, "settings", "location.href = 'http://127.0.0.1:9/elsewhere'; return true;");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(wait_for(app, "settings", "return location.protocol === 'ostrel:';"));
  // No popups either.
  auto popup = evaluate(app, "settings", "return window.open('ostrel://localhost/index.html') === null;");
  ASSERT_TRUE(popup);
  EXPECT_EQ(*popup, Json(true));
}

TEST(BridgeInTheWebEngine, CommandsRejectionsEventsAndNavigation) {
  HostServices host;
  CommandTable commands = program_commands(host);
  commands["get_latest_db_date"] =
      command([](const AppHandle&) -> platform::Result<std::string> { return "2026-12-11"; });
  commands["check_autostart"] =
      command([](const AppHandle&) -> platform::Result<bool> { return platform::fail("无法获取用户目录"); });
  auto options = application_options(host, build_app_context(), commands, {});
  options.setup = nullptr;  // the checks need no tray
  testsupport::run_in_engine(std::move(options), exercise_bridge);
}

// Runs `body` on the main loop of the program's application in the real engine, once both windows
// show the settings page, then exits.
void run_on_loaded_pages(std::function<void(const AppHandle&)> body) {
  static HostServices host;
  CommandTable commands = program_commands(host);
  commands["get_latest_db_date"] =
      command([](const AppHandle&) -> platform::Result<std::string> { return "2026-12-11"; });
  auto options = application_options(host, build_app_context(), commands, {});
  options.setup = nullptr;
  testsupport::run_in_engine(std::move(options), [body](const AppHandle& app) {
    for (const char* label : {"main", "settings"})
      EXPECT_TRUE(wait_for(app, label,
                           "return document.readyState === 'complete' && location.pathname === '/settings.html'"
                           " && !!window.__HOST__;"))
          << label;
    body(app);
  });
}

using testsupport::pump_for;

// Turns the main loop until the file holds something (or a minute has passed) and returns it.
std::string wait_for_file(const std::filesystem::path& file) {
  testsupport::pump_until([&] { return std::filesystem::exists(file); }, 60s);
  pump_for(300ms);  // anything that would follow
  return std::filesystem::exists(file) ? testsupport::read_file(file) : "";
}

// A shell script at `path` that appends its first argument and a line feed to `record`.
void write_recorder(const std::filesystem::path& path, const std::filesystem::path& record) {
  testsupport::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(BridgeInTheWebEngine, DeepMessagesAndUnserialisableArgumentsAreRejected) {
  run_on_loaded_pages([](const AppHandle& app) {
    // Straight through the message channel, far deeper than any reader should follow.
    auto deep = evaluate(app, "settings", R"(
      const deep = '['.repeat(100000) + ']'.repeat(100000);
      const text = await window.webkit.messageHandlers.host.postMessage(
          '{"cmd":"get_latest_db_date","args":{"a":' + deep + '}}');
      return JSON.parse(text);)");
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->value("ok", true), false);
    EXPECT_EQ(deep->value("error", ""), "command message nested too deeply");

    // Through the page's own call: deep, then values JSON cannot carry. Each call returns a
    // promise that rejects, none throws.
    auto rejected = evaluate(app, "main", R"(
      let deep = {};
      for (let i = 0; i < 200; ++i) deep = { a: deep };
      const cyclic = {};
      cyclic.self = cyclic;
      const out = [];
      for (const args of [{ v: deep }, { n: 1n }, cyclic]) {
        let pending;
        try { pending = window.__HOST__.core.invoke('get_latest_db_date', args); }
        catch (e) { out.push('threw'); continue; }
        try { await pending; out.push('resolved'); } catch (e) { out.push(typeof e === 'string' && e ? 'text' : typeof e); }
      }
      out.push(await window.__HOST__.core.invoke('get_latest_db_date', {}));
      return out;)");
    ASSERT_TRUE(rejected) << rejected.error();
    EXPECT_EQ(*rejected, Json::parse(R"(["text","text","text","2026-12-11"])"));
  });
}

TEST(BridgeInTheWebEngine, OnlyAUsersClickHandsAWebAddressToTheBrowser) {
  // The opener runs "xdg-open" from PATH: here a stand-in that records what it was given.
  testsupport::TempDir bin;
  write_recorder(bin / "xdg-open", bin / "opened");
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":" + platform::environment_variable("PATH").value_or(""));

  run_on_loaded_pages([&](const AppHandle& app) {
    // Navigations no user asked for: a script's, a frame's source, a script's click, a popup.
    // They start from a timer late enough to carry no gesture of this test's own script calls.
    auto started = evaluate(app, "settings", R"(
      setTimeout(() => {
        const frame = document.createElement('iframe');
        frame.src = 'http://example.invalid/frame';
        document.body.appendChild(frame);
        const a = document.createElement('a');
        a.href = 'http://example.invalid/script-click';
        document.body.appendChild(a);
        a.click();
        window.open('https://example.invalid/popup');
        setTimeout(() => { location.href = 'https://example.invalid/script'; }, 300);
        window.__navigated = true;
      }, 1500);
      return true;)");
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(wait_for(app, "settings", "return window.__navigated === true;"));
    pump_for(1500ms);
    EXPECT_FALSE(std::filesystem::exists(bin / "opened")) << testsupport::read_file(bin / "opened");
    EXPECT_TRUE(wait_for(app, "settings", "return location.protocol === 'ostrel:';"));

    // Links the user clicks: one aimed at a frame of the page, then one for the window.
    auto placed = evaluate(app, "settings", R"(
      const side = document.createElement('iframe');
      side.name = 'side';
      document.body.appendChild(side);
      const place = (href, top, target) => {
        const link = document.createElement('a');
        link.href = href;
        if (target) link.target = target;
        link.textContent = 'link';
        link.style.cssText = 'position:fixed;left:0;width:300px;height:150px;display:block;' +
                             'z-index:2147483647;background:#ccc;top:' + top + 'px';
        document.body.appendChild(link);
      };
      place('https://example.invalid/in-frame', 200, 'side');
      place('https://example.invalid/clicked?x=1', 0, null);
      return true;)");
    ASSERT_TRUE(placed) << placed.error();
    pump_for(300ms);
    GtkWidget* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(t->data));
      if (title && std::string_view(title) == "Ostrelview v1.20") window = GTK_WIDGET(t->data);
    }
    g_list_free(toplevels);
    ASSERT_TRUE(window && gtk_widget_get_window(window));
    const auto xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    for (const char* y : {"260", "60"}) {
      auto clicked = testsupport::run_command({"xdotool", "mousemove", "--window", xid, "100", y, "click", "1"});
      ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
      pump_for(500ms);
    }
    EXPECT_EQ(wait_for_file(bin / "opened"), "https://example.invalid/clicked?x=1\n");
    EXPECT_TRUE(wait_for(app, "settings", "return location.protocol === 'ostrel:';"));
  });
}

TEST(BridgeInTheWebEngine, TheSystemsOpenerHandsAWebAddressToTheBrowser) {
  // The real xdg-open, with no desktop and no handlers registered, falls back to $BROWSER: here a
  // recorder of the address and of the signals the browser holds blocked.
  testsupport::TempDir home;
  testsupport::write_file(home / "browser", "#!/bin/sh\nsed -n 's/^SigBlk:\\s*//p' /proc/$$/status > '" +
                                                (home / "blocked").string() + "'\nprintf '%s\\n' \"$1\" >> '" +
                                                (home / "opened").string() + "'\n");
  std::filesystem::permissions(home / "browser", std::filesystem::perms::owner_all);
  testsupport::ScopedEnv browser("BROWSER", (home / "browser").string()), desktop("XDG_CURRENT_DESKTOP", std::nullopt),
      session("DESKTOP_SESSION", std::nullopt), data("XDG_DATA_HOME", home.path().string()),
      data_dirs("XDG_DATA_DIRS", home.path().string()), config("XDG_CONFIG_HOME", home.path().string()),
      config_dirs("XDG_CONFIG_DIRS", home.path().string());
  run_on_loaded_pages([&](const AppHandle& app) {
    // As the program holds the stop signals blocked on every thread; the browser gets them free.
    sigset_t stop, saved;
    sigemptyset(&stop);
    for (int signal : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, &saved);
    const auto opened = app.open_url("https://example.test/ad?id=7&machine_code=unknown");
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(wait_for_file(home / "opened"), "https://example.test/ad?id=7&machine_code=unknown\n");
  });
  const unsigned long long blocked = std::stoull(testsupport::read_file(home / "blocked"), nullptr, 16);
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) EXPECT_EQ(blocked >> (signal - 1) & 1, 0u) << signal;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

using testing::menu_item;

TEST(TrayInGtk, MenuChoicesReachTheHandlersAndMarksFollowTheSwitches) {
  testsupport::TempDir dir;
  std::vector<std::pair<bool, bool>> writes;
  HostServices host;
  TrayServices services;
  services.read_overlay_flags = [] { return std::optional<OverlayFlags>(OverlayFlags{true, false}); };
  services.set_overlay_flags = [&](const AppHandle&, bool a, bool m) -> platform::Result<void> {
    writes.emplace_back(a, m);
    host.apply_overlay_flags({a, m});
    return {};
  };
  auto options = application_options(host, build_app_context(), program_commands(host), services);
  auto backend = platform::gui::make_gtk_backend();
  auto body = [&](const AppHandle&) {
    GtkWidget* analysis = menu_item("分析图显示悬浮窗");
    GtkWidget* minutes = menu_item("分时图显示悬浮窗");
    GtkWidget* hide = menu_item("隐藏设置页");
    ASSERT_TRUE(analysis && minutes && hide);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(analysis)));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(minutes)));

    gtk_menu_item_activate(GTK_MENU_ITEM(minutes));  // as a user's click does
    EXPECT_EQ(writes, (std::vector<std::pair<bool, bool>>{{true, true}}));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(minutes)));
    // Marks set from code do not come back as menu choices.
    host.check_items.mark({false, false});
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(analysis)));
    EXPECT_EQ(writes.size(), 1u);

    // Switches read from a file another program wrote: the marks follow, without a menu choice.
    testsupport::write_file(dir / "config.ini", "[OVERLAY]\nanalysis=false\nminutes=true\n");
    (void)get_overlay_flags(host, dir.path());
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(analysis)));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(minutes)));
    EXPECT_EQ(writes.size(), 1u);
    // So a click on the ticked item turns its switch off.
    gtk_menu_item_activate(GTK_MENU_ITEM(minutes));
    EXPECT_EQ(writes.back(), std::make_pair(false, false));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(minutes)));

    EXPECT_EQ(*backend->query("settings", "is_visible"), Json(true));
    gtk_menu_item_activate(GTK_MENU_ITEM(hide));
    EXPECT_EQ(*backend->query("settings", "is_visible"), Json(false));
    gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("显示设置页")));
    EXPECT_EQ(*backend->query("settings", "is_visible"), Json(true));
    gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("退出")));
  };
  // The tray's quit item ends the application.
  testsupport::run_in_engine(std::move(options), body, testsupport::Ending::by_body, backend.get());
}

}  // namespace
}  // namespace ostrel
