// ostrel, the tray host.
#include "app_main.h"
#include "platform/guard.h"
#include "platform/system.h"

int main() {
  // Started with its output going nowhere, it must not die at its first console line.
  platform::ignore_broken_pipes();
  int code = 0;
  const int fault = platform::run_guarded([&] { code = ostrel::app_main(); });
  // Background threads may still run (an update job, the overlay): end at once, without
  // destroying what they use.
  platform::end_process_now(fault != 0 ? fault : code);
}
