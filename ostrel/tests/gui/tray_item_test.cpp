// The tray host's item on a panel (a StatusNotifier watcher on the session bus): registered once
// on every start, however late the bus answers a library's own fetch of it; its menu's marks as a
// panel reads them; and a panel's click on its icon, which shows the settings window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tray_host_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrel::testing;
using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(TrayHostWithAChild, ItsItemIsRegisteredOnceHoweverLateALibrarysFetchOfTheBusIsAnswered) {
  const auto errors = dir / "errors.txt";
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::optional<testsupport::BackgroundProcess> host;
  // Its standard error into a file; the preloaded library before the sanitizer's runtime.
  ASSERT_EQ(start(host, "", "exec 2>'" + errors.string() + "'",
                  {std::string("LD_PRELOAD=") + HELD_BACK_BUS_FETCH,
                   "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0"})
                .size(),
            2u);
  const int pid = host->pid();
  EXPECT_TRUE(bus.wait_item(pid, 120s)) << "no item was registered";
  ASSERT_TRUE(quit_from_menu(pid));
  EXPECT_EQ(wait_exit(*host), 0);
  EXPECT_EQ(bus.items_of(pid).size(), 1u);
  EXPECT_THAT(testsupport::read_file(errors), Not(HasSubstr("CRITICAL")));
}

TEST_F(TrayHostWithAChild, APanelShowsItsMarksAndItsClicksReachTheHost) {
  std::optional<testsupport::BackgroundProcess> host;
  ASSERT_EQ(start(host, "").size(), 2u);
  const int pid = host->pid();
  ASSERT_TRUE(wait_window("Ostrelview v1.20", pid, true));
  ASSERT_TRUE(bus.wait_item(pid, 120s));

  // A mark chosen from the panel's menu is taken, and the panel reads it changed.
  ASSERT_EQ(bus.toggle_state(pid, "分析图显示悬浮窗"), 1);
  ASSERT_TRUE(bus.click_menu_item(pid, "分析图显示悬浮窗"));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (bus.toggle_state(pid, "分析图显示悬浮窗") != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(bus.toggle_state(pid, "分析图显示悬浮窗"), 0);
  EXPECT_EQ(bus.toggle_state(pid, "分时图显示悬浮窗"), 1);

  // A click on the icon shows the settings window that the menu hid.
  ASSERT_TRUE(bus.click_menu_item(pid, "隐藏设置页"));
  const auto hidden = wait_window("Ostrelview v1.20", pid, false);
  ASSERT_TRUE(hidden && !hidden->viewable);
  ASSERT_TRUE(bus.activate_item(pid));
  const auto shown = wait_window("Ostrelview v1.20", pid, true);
  EXPECT_TRUE(shown && shown->viewable);
}

// A panel that starts after the host, and again after it ended: the item is registered with
// each watcher as it appears, once each time.
TEST_F(TrayHostProcess, ItsItemIsRegisteredWithEachWatcherThatAppears) {
  IndicatorBus bus(false);
  testsupport::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  testsupport::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (dir / "run").string()};
  testsupport::ScopedEnv no_accessibility{"NO_AT_BRIDGE", "1"};
  std::filesystem::create_directory(dir / "run");
  testsupport::BackgroundProcess host({"setsid", exe.string()}, {.timeout_seconds = 0});
  const int pid = host.pid();
  ASSERT_TRUE(wait_window("Ostrelview v1.20", pid, true));
  EXPECT_TRUE(bus.items_of(pid).empty());

  bus.take_watcher_name();
  ASSERT_TRUE(bus.wait_item(pid, 120s));
  EXPECT_EQ(bus.items_of(pid).size(), 1u);
  bus.release_watcher_name();
  bus.take_watcher_name();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (bus.items_of(pid).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bus.items_of(pid).size(), 2u);
  // Its menu works through the item the last watcher was given.
  const auto quit_deadline = std::chrono::steady_clock::now() + 60s;
  while (!bus.click_menu_item(pid, "退出") && std::chrono::steady_clock::now() < quit_deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wait_exit(host), 0);
  EXPECT_EQ(bus.items_of(pid).size(), 2u);
}

}  // namespace
