// The overlay thread's own state: its window, the window's font and record list, and what the
// last pass recognised. Touched by the overlay thread only, never locked.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "overlay/seat_tags.h"
#include "platform/desktop.h"
#include "records/record_queries.h"

namespace ostrel {

// Where show_overlay puts the window against its target: 2 inside the target's bottom edge
// (analysis chart), 1 and every other value directly below it (history dialog).
using OverlayMode = int;
inline constexpr OverlayMode kOverlayInsideBottom = 2;
inline constexpr OverlayMode kOverlayBelow = 1;

struct OverlayWindowState {
  platform::desktop::WindowId overlay_window = 0;  // none until the first show makes it
  platform::desktop::FontId overlay_font = 0;      // made when the window is created
  bool class_registered = false;                   // registration is attempted once
  bool chart_found = false;                        // a chart window was handled in this pass
  std::string last_chart_title;                    // title of the chart window handled last
  // The record list hanging on the overlay window: replaced whole by each show, read by paints.
  std::unique_ptr<std::vector<LhbRecord>> records;
  // Where the paint takes the seat tags from: the process-wide table, loaded on first use.
  const SeatTagTable& (*seat_tags)() = tag_table;
};

}  // namespace ostrel
