// The tray host's application as app_main builds it, on a back-end without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_main.h"
#include "fake_gui_backend.h"
#include "frame/app_context.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using testsupport::FakeGuiBackend;

// Each test gets its own HostServices and display-less back-end; `setups` counts how often the
// set-up handler ran.
class AppMain : public ::testing::Test {
 protected:
  HostServices host;
  FakeGuiBackend backend;
  int setups = 0;

  // Passes empty TrayServices and then replaces `setup`, so no background threads start while the
  // program's other handlers, such as the window-event one, stay in place; the script runs inside
  // run_app.
  platform::Result<int> run(std::function<void(FakeGuiBackend&)> script) {
    auto options = application_options(host, build_app_context(), program_commands(host), {});
    options.setup = [this](const AppHandle&) -> platform::Status {
      ++setups;
      return {};
    };
    backend.script = std::move(script);
    return platform::gui::run_app(std::move(options), backend);
  }
};

TEST_F(AppMain, CreatesBothWindowsInOrderThenSetsUp) {
  ASSERT_TRUE(run([](FakeGuiBackend&) {}));
  EXPECT_THAT(backend.order, ElementsAre("main", "settings"));
  EXPECT_FALSE(backend.windows["main"].visible);
  // The main window is declared hidden and settings shown, so only settings starts visible.
  EXPECT_TRUE(backend.windows["settings"].visible);
  EXPECT_EQ(backend.windows["settings"].spec.title, "Ostrelview v1.20");
  EXPECT_EQ(setups, 1);
}

TEST_F(AppMain, ClosingAWindowHidesIt) {
  run([](FakeGuiBackend& b) {
    platform::gui::WindowEvent close{"settings", platform::gui::WindowEventKind::close_requested};
    // The close request is turned into a hide with prevent_default set, so the window stays in the
    // back-end's map.
    b.callbacks.window_event(close);
    EXPECT_TRUE(close.prevent_default);
    EXPECT_FALSE(b.windows["settings"].visible);
    EXPECT_TRUE(b.windows.contains("settings"));
  });
}

}  // namespace
}  // namespace ostrel
