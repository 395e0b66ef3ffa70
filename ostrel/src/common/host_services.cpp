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
  static HostServices services;
  return services;
}

}  // namespace ostrel
