// The page bridge in the real web engine, with the program's configuration and pages: runs under
// an X server (xvfb-run).
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "app_main.h"
#include "frame/app_context.h"
#include "frame/commands.h"
#include "platform/gui/gtk_backend.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Runs the main loop until the page's script has answered.
platform::Result<Json> evaluate(const AppHandle& app, const std::string& label, const std::string& script) {
  std::optional<platform::Result<Json>> out;
  app.evaluate(label, script, [&](platform::Result<Json> r) { out = std::move(r); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!out && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  return out ? *out : platform::fail("no answer from the page");
}

// Waits until `script` returns true in the window's page.
bool wait_for(const AppHandle& app, const std::string& label, const std::string& script) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = evaluate(app, label, script);
    if (r && *r == Json(true)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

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
  options.setup = [](const AppHandle& app) -> platform::Status {
    // The checks run once the loop is up, from a task of their own.
    app.run_on_main([app] {
      exercise_bridge(app);
      app.exit(0);
    });
    return {};
  };
  auto backend = platform::gui::make_gtk_backend();
  auto code = platform::gui::run_app(std::move(options), *backend);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The tray's menu, as GTK builds it, found among the top-level windows (a menu lives in one).
GtkWidget* find_menu_item(GtkWidget* widget, const std::string& text) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (label && text == label) return widget;
  }
  if (GTK_IS_MENU_SHELL(widget) || GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find_menu_item(GTK_WIDGET(c->data), text);
    g_list_free(children);
    if (found) return found;
  }
  return nullptr;
}

GtkWidget* menu_item(const std::string& text) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* t = toplevels; t && !found; t = t->next) found = find_menu_item(GTK_WIDGET(t->data), text);
  g_list_free(toplevels);
  return found;
}

TEST(TrayInGtk, MenuChoicesReachTheHandlersAndMarksFollowTheSwitches) {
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
  options.setup = [&, inner = options.setup](const AppHandle& app) -> platform::Status {
    auto set_up = inner(app);
    if (!set_up) return set_up;
    app.run_on_main([&, app] {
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

      EXPECT_EQ(*backend->query("settings", "is_visible"), Json(true));
      gtk_menu_item_activate(GTK_MENU_ITEM(hide));
      EXPECT_EQ(*backend->query("settings", "is_visible"), Json(false));
      gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("显示设置页")));
      EXPECT_EQ(*backend->query("settings", "is_visible"), Json(true));
      gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("退出")));
    });
    return {};
  };
  auto code = platform::gui::run_app(std::move(options), *backend);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace ostrel
