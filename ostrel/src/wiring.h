// The tray host's wiring: what fills each seam of the subsystems in the running program. The
// scheduler, the frame and the overlay are given their clocks, launcher, database lookups, event
// sink and identifier reader; this is the one place that gives them the real ones.
#pragma once
#include "common/host_services.h"
#include "frame/app_context.h"
#include "frame/commands.h"
#include "frame/tray.h"
#include "platform/gui/backend.h"
#include "scheduler/update_jobs.h"

namespace ostrel {

// A job context whose events go through `app` to the settings window; every copy shares one
// child lock and the busy flag of `host`.
JobContext program_job_context(const AppHandle& app, HostServices& host);

// The page commands, the update commands running with program_job_context.
CommandTable program_commands(HostServices& host);

// The switches in config.ini, and the background threads that set-up starts, in this order: the
// overlay watch, the start-up job, the daily timer, the queue-time scheduler and the wake watch.
// A thread that cannot be created ends the process with "failed to spawn thread".
TrayServices program_tray_services(HostServices& host);

// Closing a window only hides it: the pages live as long as the process.
void handle_window_event(const AppHandle& app, platform::gui::WindowEvent& event);

// The application built from the context, with the program's handlers; set-up and the tray
// share `host`, which must outlive the application.
platform::gui::AppOptions application_options(HostServices& host, AppContext context, CommandTable commands,
                                              TrayServices services);

}  // namespace ostrel
