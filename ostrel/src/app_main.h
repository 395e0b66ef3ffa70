// The tray host's start-up: the instance guard, the application context, the application.
#pragma once
#include "wiring.h"  // what the application is built from

namespace ostrel {

// Runs the tray host and returns the process's exit code (0 after "quit", 101 on a fatal fault).
int app_main();

}  // namespace ostrel
