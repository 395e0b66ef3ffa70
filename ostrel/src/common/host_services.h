// The process-wide state of the tray host, reached through one object that set-up, the commands
// and the background threads are given. The program has one (host_services()); tests make their
// own, or reset the program's.
#pragma once
#include <atomic>

#include "common/overlay_switches.h"
#include "common/values.h"

namespace ostrel {

struct HostServices {
  // The overlay switches: both true until set-up reads config.ini.
  OverlayFlagsState overlay_flags;
  // The tray's check items that show the switches.
  OverlayCheckItems check_items;
  // The update jobs' busy flag: true from the admission of a scheduled or manual job until that
  // job has written its SUCCESS or ERROR line.
  std::atomic<bool> update_busy{false};

  // Makes the switches `flags` and sets the tray's marks to match: every change of the switches
  // after set-up has built the tray goes through here. Main thread.
  void apply_overlay_flags(const OverlayFlags& flags);
  // Back to the state before set-up: switches on, no check items, no job running.
  void reset();
};

// The program's one instance: production wiring only; code below start-up is given a reference.
HostServices& host_services();

}  // namespace ostrel
