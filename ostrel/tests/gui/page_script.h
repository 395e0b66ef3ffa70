// Scripts run in a window's page from a test that runs the application's main loop itself.
#pragma once
#include <glib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/gui/webview_app.h"

namespace ostrel::testing {

// Runs the main loop until the page's script has answered (at most a minute).
inline platform::Result<platform::gui::Json> evaluate(const platform::gui::AppHandle& app, const std::string& label,
                                                      const std::string& script) {
  using namespace std::chrono_literals;
  std::optional<platform::Result<platform::gui::Json>> out;
  app.evaluate(label, script, [&](platform::Result<platform::gui::Json> r) { out = std::move(r); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!out && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  return out ? *out : platform::fail("no answer from the page");
}

// Waits until `script` returns true in the window's page (at most 90 s: a loaded machine running
// the sanitizer build may take that long to load a page).
inline bool wait_for(const platform::gui::AppHandle& app, const std::string& label, const std::string& script) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = evaluate(app, label, script);
    if (r && *r == platform::gui::Json(true)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace ostrel::testing
