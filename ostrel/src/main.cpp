// ostrel, the tray host.
#include "app_main.h"
#include "platform/guard.h"

int main() {
  int code = 0;
  const int fault = platform::run_guarded([&] { code = ostrel::app_main(); });
  // Background threads may still run (an update job, the overlay): end at once, without
  // destroying what they use.
  platform::end_process_now(fault != 0 ? fault : code);
}
