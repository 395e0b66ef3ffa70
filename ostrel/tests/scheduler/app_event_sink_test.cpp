/*
 * Checks that an update event raised on a worker thread goes through AppEventSink to the GUI
 * backend addressed to the settings target. Both the main and the settings window must receive it
 * exactly once, with the timestamp taken from the fake clock.
 */
#include "scheduler/app_event_sink.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_app.h"
#include "scheduler/update_log.h"
#include "update_fakes.h"

namespace ostrel {
namespace {

using testing::FakeUpdateEnv;

TEST(AppEventSink, SendsUpdateEventsToSettingsWhereBothPagesHearThem) {
  testsupport::FakeGuiBackend backend;
  testing::with_fake_app(backend, [](const platform::gui::AppHandle& app, testsupport::FakeGuiBackend& b) {
    AppEventSink sink(app);
    FakeUpdateEnv f(platform::LocalDateTime{2026, 3, 2, 18, 5, 7, 0, 1});
    UpdateEnv env = f.env();
    env.events = &sink;
    std::thread worker([&env] { emit_update_event(env, "error", "失败: \"x\"", "queue"); });
    worker.join();
    b.drain();
  });
  for (const char* window : {"main", "settings"}) {
    ASSERT_EQ(backend.windows[window].delivered.size(), 1u) << window;
    const auto delivered = platform::gui::Json::parse(backend.windows[window].delivered[0]);
    EXPECT_EQ(delivered["event"], "update_event");
    EXPECT_EQ(delivered["target"], "settings");
    // The exact dump fixes the key order and shows the clock's milliseconds dropped from the
    // timestamp, the inner quotes escaped and the non-ASCII text kept as is.
    EXPECT_EQ(
        delivered["payload"].dump(),
        R"({"timestamp":"2026-03-02 18:05:07","event_type":"error","message":"失败: \"x\"","task_name":"queue"})");
  }
}

}  // namespace
}  // namespace ostrel
