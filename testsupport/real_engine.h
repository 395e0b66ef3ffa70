// Runs an application in the real web engine (GTK/WebKitGTK; the test needs an X server) and turns
// its main loop while the test, on that loop's thread, waits: for a page's answer, a file, a child.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "platform/gui/backend.h"
#include "platform/gui/webview_app.h"

namespace testsupport {

// Who ends the application: the helper once the body has run, or the body itself (as a user's
// quit item does; run_app returning is then part of what the test checks).
enum class Ending { after_body, by_body };

// Runs `options` on `backend` (none: a new back-end of this platform's engine). Once the
// application's own set-up, when it has one, has succeeded, `body` runs on the main loop as a task
// of its own; then, with Ending::after_body or when the body failed fatally, the application ends
// with code 0. Fails the test when the application cannot be built or ends with another code.
void run_in_engine(platform::gui::AppOptions options, std::function<void(const platform::gui::AppHandle&)> body,
                   Ending ending = Ending::after_body, platform::gui::Backend* backend = nullptr);

// Turns the main loop for `span`.
void pump_for(std::chrono::milliseconds span);

// Turns the main loop until `done` holds, asking it after each turn; false when `limit` passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs `script` in the window's page (the body of an async function) and turns the main loop until
// the page has answered with the returned value, at most `limit`.
platform::Result<platform::gui::Json> evaluate(const platform::gui::AppHandle& app, const std::string& label,
                                               const std::string& script,
                                               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Turns the main loop until `script` returns true in the window's page, at most `limit` (90 s by
// default: a loaded machine running the sanitizer build may take that long to load a page).
bool wait_for(const platform::gui::AppHandle& app, const std::string& label, const std::string& script,
              std::chrono::milliseconds limit = std::chrono::seconds(90));

}  // namespace testsupport
