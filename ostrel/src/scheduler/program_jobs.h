// The update scheduler as the running tray host uses it: the machine's clocks and child
// launcher, the program's directories and database reader, and events to the settings window.
#pragma once
#include <functional>
#include <vector>

#include "common/host_services.h"
#include "platform/gui/webview_app.h"
#include "scheduler/update_jobs.h"

namespace ostrel {

// A context whose events go through `app`; every copy shares one child lock and the busy flag of
// `host`.
JobContext program_job_context(const platform::gui::AppHandle& app, HostServices& host);

// The update threads that set-up starts after the overlay watch, in this order: the start-up
// job, the daily timer, the queue-time scheduler and the wake watch. A thread that cannot be
// created ends the process with "failed to spawn thread".
std::vector<std::function<void(platform::gui::AppHandle)>> update_thread_starters(HostServices& host);

}  // namespace ostrel
