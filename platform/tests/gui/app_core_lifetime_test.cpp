// Handles of the web-view application outlive its loop: background threads keep copies, and the
// back-end is gone once run_app has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "fake_gui_backend.h"
#include "platform/gui/webview_app.h"

namespace {

using namespace std::chrono_literals;
using platform::gui::AppHandle;
using platform::gui::Json;
using testsupport::FakeGuiBackend;

void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
}

TEST(AppLifetime, AHandleUsedAfterTheLoopHasEndedDoesNothing) {
  auto backend = std::make_unique<FakeGuiBackend>();
  platform::gui::AppOptions options;
  options.windows = {{"main", "index.html", "main", 800, 600, true}};
  AppHandle captured;
  options.setup = [&](const AppHandle& app) -> platform::Status {
    captured = app;
    return {};
  };
  std::atomic<bool> stop{false};
  std::atomic<int> emitted{0};
  std::thread emitter;
  bool running_in_loop = false;
  backend->script = [&](FakeGuiBackend&) {
    running_in_loop = captured.running();
    // A background thread sending an event every millisecond, as the update jobs do.
    emitter = std::thread([&stop, &emitted, app = captured] {
      while (!stop) {
        app.emit_to("main", "tick", Json(1));
        app.run_on_main([] {});
        ++emitted;
        std::this_thread::sleep_for(1ms);
      }
    });
    wait_until([&] { return emitted >= 5; });
    captured.exit(0);
  };
  auto code = platform::gui::run_app(std::move(options), *backend);
  backend.reset();  // the back-end goes with the loop, as in the program

  EXPECT_TRUE(running_in_loop);
  EXPECT_FALSE(captured.running());
  EXPECT_FALSE(AppHandle().running());
  const int before = emitted;
  wait_until([&] { return emitted >= before + 20; });
  EXPECT_FALSE(captured.show_window("main"));
  EXPECT_FALSE(captured.create_tray({}));
  captured.exit(1);
  bool answered = false;
  captured.evaluate("main", "return 1;", [&](platform::Result<Json> r) {
    answered = true;
    EXPECT_FALSE(r);
  });
  EXPECT_TRUE(answered);
  stop = true;
  emitter.join();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

}  // namespace
