// brenlow, the configuration updater: one run, then exit 0 (101 only on a crash).
#include <iostream>

#include "config_flow.h"
#include "platform/guard.h"
#include "platform/system.h"

int main() {
  // The tray host reads neither output; a closed pipe must not end the run.
  platform::ignore_broken_pipes();
  return platform::run_guarded([] { brenlow::updater_main(std::cout); });
}
