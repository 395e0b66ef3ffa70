/*
 * Tests the tray. setup_app reads the overlay switches, builds the tray icon and menu, starts the
 * background threads and keeps the check marks of the two overlay items in step with HostServices'
 * switches. Separate handlers turn menu ids and icon clicks into actions on the settings window.
 * run_with starts the application on FakeGuiBackend, which records the tray's spec and marks and a
 * log of window actions for the tests to inspect.
 */
#include "frame/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_main.h"
#include "fake_gui_backend.h"
#include "settings/config_ini.h"
#include "test_support.h"

namespace ostrel {
namespace {

using platform::gui::MouseButton;
using platform::gui::TrayIconEvent;
using ::testing::ElementsAre;
using testsupport::FakeGuiBackend;
using Kind = TrayIconEvent::Kind;

// Runs the application on the fake back-end with `body` as its set-up.
void run_with(FakeGuiBackend& backend, std::function<platform::Status(const AppHandle&)> body) {
  // The options are built once from a static HostServices that the tests never inspect; each
  // set-up body is given its own host.
  static HostServices unused;
  auto options = application_options(unused, build_app_context(), program_commands(unused), {});
  options.setup = std::move(body);
  (void)platform::gui::run_app(std::move(options), backend);
}

// Set-up fills the check-item cells once, so everything that looks at the marks runs in this
// one test.
TEST(SetupApp, BuildsTheTrayAndKeepsMarksInStepWithTheSwitches) {
  HostServices host;
  FakeGuiBackend backend;
  std::vector<std::string> started;
  std::vector<std::pair<bool, bool>> writes;
  bool fail_writes = false;
  TrayServices services;
  int reads = 0;
  // Counts the reads; set-up performs two of them.
  services.read_overlay_flags = [&]() -> std::optional<OverlayFlags> {
    ++reads;
    return OverlayFlags{false, true};  // analysis=FALSE and no minutes key
  };
  // Records each write. While fail_writes is set it fails without touching the host's switches.
  services.set_overlay_flags = [&](const AppHandle&, bool a, bool m) -> Result<void> {
    writes.emplace_back(a, m);
    if (fail_writes) return platform::fail("Permission denied (os error 13)");
    host.apply_overlay_flags({a, m});
    return {};
  };
  services.background_threads = {[&](AppHandle) { started.push_back("overlay"); },
                                 [&](AppHandle) { started.push_back("startup"); }};

  run_with(backend, [&](const AppHandle& app) -> platform::Status {
    auto set_up = setup_app(app, host, services);
    EXPECT_TRUE(set_up);
    EXPECT_EQ(reads, 2);
    EXPECT_THAT(started, ElementsAre("overlay", "startup"));
    auto& tray = *backend.tray;
    EXPECT_EQ(tray.spec.tooltip, "Ostrelview");
    EXPECT_EQ(std::make_pair(tray.spec.width, tray.spec.height), std::make_pair(16, 16));
    // A 16 by 16 RGBA image: 16 × 16 × 4 = 1024 bytes.
    EXPECT_EQ(tray.spec.rgba.size(), 1024u);
    EXPECT_FALSE(tray.spec.menu_on_left_click);
    std::vector<std::string> ids;
    for (const auto& e : tray.spec.menu) ids.push_back(e.id + ":" + e.text);
    // Entries with an empty id and text are separators.
    EXPECT_THAT(
        ids, ElementsAre("quit:退出", ":", "overlay-analysis:分析图显示悬浮窗", "overlay-minutes:分时图显示悬浮窗", ":",
                         "show_settings:显示设置页", "hide_settings:隐藏设置页", "settings:设置页"));
    EXPECT_FALSE(tray.marks["overlay-analysis"]);
    EXPECT_TRUE(tray.marks["overlay-minutes"]);

    // Twice the same item: back where it started, written twice.
    tray.spec.on_menu("overlay-analysis");
    EXPECT_TRUE(host.overlay_flags.load().analysis);
    EXPECT_TRUE(tray.marks["overlay-analysis"]);
    tray.spec.on_menu("overlay-analysis");
    EXPECT_FALSE(host.overlay_flags.load().analysis);
    EXPECT_FALSE(tray.marks["overlay-analysis"]);
    tray.spec.on_menu("overlay-minutes");
    EXPECT_THAT(writes,
                ElementsAre(std::make_pair(true, true), std::make_pair(false, true), std::make_pair(false, false)));

    // A failed write leaves switches and marks as they really are, whatever the menu toggled.
    fail_writes = true;
    // After a failed write, the marks are reset from the host's real switches. Both are now off,
    // so both marks read false.
    tray.marks["overlay-analysis"] = true;  // as the menu's own toggle would have left it
    tray.spec.on_menu("overlay-analysis");
    EXPECT_FALSE(host.overlay_flags.load().analysis);
    EXPECT_FALSE(tray.marks["overlay-analysis"]);
    EXPECT_FALSE(tray.marks["overlay-minutes"]);

    // Quitting ends the run with exit code 0.
    tray.spec.on_menu("quit");
    return {};
  });
  EXPECT_EQ(backend.quit_code, 0);
}

// The two reads return different switches; the marks follow the second read, the one taken after
// the tray exists.
TEST(SetupApp, MarksFollowSwitchesReadAfterTheTrayIsBuilt) {
  testsupport::TempDir dir;
  HostServices host;
  FakeGuiBackend backend;
  std::vector<std::pair<bool, bool>> writes;
  TrayServices services;
  std::vector<OverlayFlags> reads = {{false, true}, {true, false}};  // the file changed in between
  services.read_overlay_flags = [&]() -> std::optional<OverlayFlags> {
    const OverlayFlags next = reads.front();
    reads.erase(reads.begin());
    return next;
  };
  services.set_overlay_flags = [&](const AppHandle& app, bool a, bool m) {
    writes.emplace_back(a, m);
    return set_overlay_flags(app, host, a, m, dir.path());
  };
  run_with(backend, [&](const AppHandle& app) -> platform::Status {
    EXPECT_TRUE(setup_app(app, host, services));
    auto& tray = *backend.tray;
    EXPECT_TRUE(tray.marks["overlay-analysis"]);
    EXPECT_FALSE(tray.marks["overlay-minutes"]);

    // Another program turns both off; the page asks for the switches.
    testsupport::write_file(dir / "config.ini", "[OVERLAY]\nanalysis=false\nminutes=false\n");
    (void)get_overlay_flags(host, dir.path());
    EXPECT_FALSE(tray.marks["overlay-analysis"]);
    EXPECT_FALSE(tray.marks["overlay-minutes"]);
    // The updater drops the section: both on again.
    testsupport::write_file(dir / "config.ini", "[AUTH]\nmachine_code=abc\n");
    (void)get_overlay_flags(host, dir.path());
    EXPECT_TRUE(tray.marks["overlay-analysis"]);
    EXPECT_TRUE(tray.marks["overlay-minutes"]);
    // A click on a ticked item turns its switch off, as its mark promised.
    tray.marks["overlay-minutes"] = false;  // as the menu's own toggle leaves it
    tray.spec.on_menu("overlay-minutes");
    EXPECT_THAT(writes, ElementsAre(std::make_pair(true, false)));
    EXPECT_FALSE(host.overlay_flags.load().minutes);
    EXPECT_TRUE(tray.marks["overlay-analysis"]);
    EXPECT_FALSE(tray.marks["overlay-minutes"]);
    return {};
  });
}

// Ids match exactly: "Quit" is not "quit", so it neither acts nor quits, and neither does an
// unknown id.
TEST(TrayMenuEvent, WindowItemsAndUnknownIds) {
  struct Case {
    std::string id;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"show_settings", {"show settings", "focus settings"}},
      {"settings", {"show settings", "focus settings"}},
      {"hide_settings", {"hide settings"}},
      {"Quit", {}},
      {"unknown", {}},
  };
  for (const Case& c : cases) {
    FakeGuiBackend backend;
    run_with(backend, [&](const AppHandle& app) -> platform::Status {
      HostServices host;
      on_tray_menu_event(app, c.id, host, TrayServices{});
      return {};
    });
    EXPECT_EQ(backend.log, c.log) << c.id;
    EXPECT_FALSE(backend.quit_code) << c.id;
  }
}

// Only a left button release or a double click with any button brings the window forward, in the
// order shown.
TEST(TrayIconEvent, LeftReleaseAndDoubleClicksBringTheSettingsForward) {
  const std::vector<std::string> forward = {"unminimize settings", "show settings", "focus settings", "on_top settings",
                                            "not_on_top settings"};
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool brings_forward;
  };
  const Case cases[] = {
      {"left press", {Kind::click, MouseButton::left, false}, false},
      {"left release", {Kind::click, MouseButton::left, true}, true},
      {"right release", {Kind::click, MouseButton::right, true}, false},
      {"middle release", {Kind::click, MouseButton::middle, true}, false},
      {"double left", {Kind::double_click, MouseButton::left, false}, true},
      {"double right", {Kind::double_click, MouseButton::right, false}, true},
      {"double middle", {Kind::double_click, MouseButton::middle, false}, true},
      {"enter", {Kind::enter, MouseButton::left, false}, false},
      {"move", {Kind::move, MouseButton::left, false}, false},
      {"leave", {Kind::leave, MouseButton::left, false}, false},
  };
  for (const Case& c : cases) {
    FakeGuiBackend backend;
    run_with(backend, [&](const AppHandle& app) -> platform::Status {
      (void)app.hide_window("settings");
      backend.log.clear();
      on_tray_icon_event(app, c.event);
      return {};
    });
    EXPECT_EQ(backend.log, c.brings_forward ? forward : std::vector<std::string>{}) << c.name;
  }
}

// When the tray cannot be created, set-up fails before any background thread is started.
TEST(SetupApp, AFailingTrayFailsTheSetUp) {
  HostServices host;
  FakeGuiBackend backend;
  backend.fail_tray = true;
  bool started = false;
  TrayServices services;
  services.read_overlay_flags = [] { return std::optional<OverlayFlags>(); };
  services.background_threads = {[&](AppHandle) { started = true; }};
  run_with(backend, [&](const AppHandle& app) -> platform::Status {
    auto set_up = setup_app(app, host, services);
    EXPECT_FALSE(set_up);
    return {};
  });
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace ostrel
