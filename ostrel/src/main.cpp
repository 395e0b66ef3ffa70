// ostrel, the tray host.
#include "app_main.h"
#include "platform/guard.h"
#include "platform/launcher.h"
#include "platform/system.h"

int main() {
  // Started with its output going nowhere, it must not die at its first console line.
  platform::ignore_broken_pipes();
  // Before any thread: the GUI loop takes Ctrl-C, hang-up and termination requests, and the web
  // engine's processes, which share the terminal's process group, never die of them as they start.
  platform::hold_stop_signals();
  int code = 0;
  const int fault = platform::run_guarded([&] { code = ostrel::app_main(); });
  // The running jobs' children are in process groups of their own, which the terminal's signals
  // do not reach: they end here, with everything they started. A job whose child ends so sees
  // that the program is ending and leaves no judgement of that run.
  platform::end_running_children();
  // What the web engine started and has not ended with the pages (its network process): nothing
  // the program started outlives it.
  platform::end_other_children();
  // Background threads may still run (an update job, the overlay): end at once, without
  // destroying what they use.
  platform::end_process_now(fault != 0 ? fault : code);
}
