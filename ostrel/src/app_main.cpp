#include "app_main.h"

#include <iostream>
#include <optional>

#include "frame/instance_guard.h"
#include "platform/desktop.h"
#include "platform/gui/backend.h"
#include "platform/guard.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "platform/system.h"

namespace ostrel {

int app_main(const AdjustOptions& adjust) {
  platform::desktop::prepare_desktop_threads();  // the overlay thread's connection beside GTK's
  kill_previous_instance();

  std::optional<AppContext> context;
  auto built = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    try {
      context = build_app_context();
    } catch (const std::exception& e) {
      std::cerr << "the generated application context failed during creation: " << e.what() << "\n";
    }
  });
  if (!built) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return 101;
  }
  if (!context) return 101;

  auto backend = platform::gui::make_default_backend();
  HostServices& host = host_services();
  auto options = application_options(host, std::move(*context), program_commands(host), program_tray_services(host));
  // Ctrl-C in its terminal, a hang-up or a termination request ends it as "quit" does.
  options.end_on_stop_request = true;
  if (adjust) adjust(options);
  auto code = platform::gui::run_app(std::move(options), *backend);
  if (!code) {
    std::cerr << "Failed to run application: " << code.error() << "\n";
    return 101;
  }
  return *code;
}

void program_main(const AdjustOptions& adjust) {
  // Started with its output going nowhere, it must not die at its first console line.
  platform::ignore_broken_pipes();
  // What a start script ran before it exec'd the program is its child too, but not its to end.
  platform::note_inherited_children();
  // With the stop signals still free: a bus that the bus library starts for a display without
  // one must end with its display, which it cannot while holding them blocked.
  platform::gui::hold_session_bus();
  // Before any other thread: the GUI loop takes Ctrl-C, hang-up and termination requests, and the web
  // engine's processes, which share the terminal's process group, never die of them.
  platform::hold_stop_signals();
  int code = 0;
  const int fault = platform::run_guarded([&] { code = app_main(adjust); });
  // The running jobs' children are in process groups of their own, which the terminal's signals
  // do not reach: they end here, with everything they started. A job whose child ends so sees
  // that the program is ending and leaves no judgement of that run.
  platform::end_running_children();
  // What the web engine started and has not ended with the pages (its network process): nothing
  // the program started outlives it, and what it had at its first moment stays.
  if (auto ended = platform::end_other_children(); !ended) std::cerr << "ostrel: " << ended.error() << "\n";
  // Background threads may still run (an update job, the overlay): end at once, without
  // destroying what they use.
  platform::end_process_now(fault != 0 ? fault : code);
}

}  // namespace ostrel
