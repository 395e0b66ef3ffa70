// The tray host's start-up: the instance guard, the application context, the application.
#pragma once
#include "frame/app_context.h"
#include "frame/commands.h"
#include "frame/tray.h"
#include "platform/gui/backend.h"

namespace ostrel {

// The application built from the context, with the program's handlers; set-up and the tray
// share `host`, which must outlive the application.
platform::gui::AppOptions application_options(HostServices& host, AppContext context, CommandTable commands,
                                              TrayServices services);

// The tray's services in this build.
TrayServices program_tray_services(HostServices& host);

// Closing a window only hides it: the pages live as long as the process.
void handle_window_event(const AppHandle& app, platform::gui::WindowEvent& event);

// Runs the tray host and returns the process's exit code (0 after "quit", 101 on a fatal fault).
int app_main();

}  // namespace ostrel
