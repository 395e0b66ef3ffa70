// The tray host's start-up: the instance guard, the application context, the application.
#pragma once
#include <functional>

#include "wiring.h"  // what the application is built from

namespace ostrel {

// Adds to the application's options before it runs (a test's own set-up on the main loop); the
// program itself adds nothing.
using AdjustOptions = std::function<void(platform::gui::AppOptions&)>;

// Runs the tray host and returns the process's exit code (0 after "quit", 101 on a fatal fault).
int app_main(const AdjustOptions& adjust = {});

// The program's whole life, from its first moment: holds the stop signals, runs app_main, then
// ends its children and the web engine's processes and, at once, the process with app_main's code.
[[noreturn]] void program_main(const AdjustOptions& adjust = {});

}  // namespace ostrel
