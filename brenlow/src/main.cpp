// brenlow, the configuration updater: one run, then exit 0 (101 only on a crash).
#include <iostream>

#include "config_flow.h"
#include "platform/guard.h"

int main() {
  return platform::run_guarded([] { brenlow::updater_main(std::cout); });
}
