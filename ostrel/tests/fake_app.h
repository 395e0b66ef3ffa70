// Runs a test body on the display-less back-end's main loop with a handle to the running
// application, whose windows are "main" and "settings".
#pragma once
#include <functional>

#include "fake_gui_backend.h"
#include "platform/gui/webview_app.h"

namespace ostrel::testing {

inline void with_fake_app(testsupport::FakeGuiBackend& backend,
                          std::function<void(const platform::gui::AppHandle&, testsupport::FakeGuiBackend&)> body) {
  platform::gui::AppOptions options;
  options.windows = {{"main", "index.html", "ostrel", 800, 600, false},
                     {"settings", "settings.html", "settings", 1100, 750, true}};
  platform::gui::AppHandle captured;
  options.setup = [&](const platform::gui::AppHandle& app) -> platform::Status {
    captured = app;
    return {};
  };
  backend.script = [&](testsupport::FakeGuiBackend& b) { body(captured, b); };
  (void)platform::gui::run_app(std::move(options), backend);
}

}  // namespace ostrel::testing
