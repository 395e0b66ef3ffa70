/*
 * Runs an application with a test body injected after its set-up, and turns the default GLib main
 * context from the test thread to wait for page answers or conditions. The pump helpers never
 * block in the loop: a turn with nothing to dispatch sleeps 1 ms instead.
 */
#include "real_engine.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace testsupport {

using platform::gui::AppHandle;
using platform::gui::Json;
using Clock = std::chrono::steady_clock;

void run_in_engine(platform::gui::AppOptions options, std::function<void(const AppHandle&)> body, Ending ending,
                   platform::gui::Backend* backend) {
  options.setup = [inner = std::move(options.setup), body = std::move(body),
                   ending](const AppHandle& app) -> platform::Status {
    if (inner) {
      auto set_up = inner(app);
      // A failed set-up is returned as is, and the body never runs.
      if (!set_up) return set_up;
    }
    // A task of its own, so that the body finds the loop running and the set-up finished.
    app.run_on_main([app, body, ending] {
      body(app);
      // A fatal assertion returns from the body early; ending the application then keeps the loop
      // from running on with nothing to quit it.
      if (ending == Ending::after_body || ::testing::Test::HasFatalFailure()) app.exit(0);
    });
    return {};
  };
  // Holds a default back-end only for the length of run_app.
  std::unique_ptr<platform::gui::Backend> own;
  if (!backend) {
    own = platform::gui::make_default_backend();
    backend = own.get();
  }
  auto code = platform::gui::run_app(std::move(options), *backend);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

void pump_for(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // The condition is checked before the first turn, so one already true returns at once, even with
  // a zero limit.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

platform::Result<Json> evaluate(const AppHandle& app, const std::string& label, const std::string& script,
                                std::chrono::milliseconds limit) {
  // Shared with the callback: a page that answers after the limit must find it still there.
  auto out = std::make_shared<std::optional<platform::Result<Json>>>();
  app.evaluate(label, script, [out](platform::Result<Json> r) { *out = std::move(r); });
  pump_until([&] { return out->has_value(); }, limit);
  // The result of pump_until is not consulted: whether the callback filled the slot decides.
  return *out ? **out : platform::fail("no answer from the page");
}

bool wait_for(const AppHandle& app, const std::string& label, const std::string& script,
              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // The deadline is checked only between attempts, and each attempt may wait up to evaluate's
    // default of 60 s; anything other than JSON true, errors included, counts as not yet.
    auto r = evaluate(app, label, script);
    if (r && *r == Json(true)) return true;
    pump_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace testsupport
