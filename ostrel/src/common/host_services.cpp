#include "common/host_services.h"

namespace ostrel {

void HostServices::apply_overlay_flags(const OverlayFlags& flags) {
  overlay_flags.store(flags);
  check_items.mark(flags);
}

void HostServices::reset() {
  overlay_flags.store(OverlayFlags{true, true});
  check_items.clear();
  update_busy.store(false);
}

HostServices& host_services() {
  // Never destroyed: the background threads read it until the process ends, also while exit()
  // runs the static destructors.
  static HostServices& services = *new HostServices;
  return services;
}

}  // namespace ostrel
