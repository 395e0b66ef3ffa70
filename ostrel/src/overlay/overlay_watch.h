// The overlay thread: every 200 ms it looks at the window in front, recognises the terminal's
// analysis chart and history minute-chart dialog by class and title, looks the stock up and
// shows or hides the overlay.
#pragma once
#include <functional>
#include <string>

#include "overlay/overlay_state.h"
#include "common/overlay_switches.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/result.h"

namespace ostrel {

inline constexpr char kMainFrameClass[] = "TdxW_MainFrame_Class";
inline constexpr char kDialogClass[] = "#32770";
inline constexpr char kMinuteChartWord[] = "分时";
inline constexpr char kAnalysisChartWord[] = "分析图表";
inline constexpr char kHistoryDialogMarker[] = "PageUp/Down:前后日 空格键:操作";
inline constexpr std::chrono::milliseconds kOverlayPause{200};

// Where the lookups find the list database and its key.
struct OverlayLookup {
  std::function<std::string()> db_path;                         // resolve_db_path
  std::function<platform::Result<std::string>()> machine_code;  // read_machine_code; a failure reads as "unknown"
};

// Everything one pass works with. The overlay thread's own; tests make their own.
struct OverlayWatch {
  OverlayWindowState& state;
  platform::desktop::WindowSystem& windows;
  platform::desktop::OverlaySurface& surface;
  const OverlayLookup& lookup;
  const OverlayFlagsState& switches;
};

// Hides the overlay window when there is one.
void hide_overlay(OverlayWindowState& state, platform::desktop::OverlaySurface& surface);

// The recognition of one top-level window during the enumeration: true to go on with the next
// window, false when a chart window was handled (chart_found set).
bool find_chart_window(const OverlayWatch& watch, platform::desktop::WindowId window);

// One pass without the pause: the overlay's waiting messages, the enumeration, and the hide
// when no chart window was handled.
void overlay_pass(const OverlayWatch& watch);

// The thread body: a banner on standard output, then a pass and a pause, forever.
[[noreturn]] void overlay_watch_loop(OverlayLookup lookup, const OverlayFlagsState& switches);

// Starts overlay_watch_loop on a detached thread; a thread that cannot be made ends the program
// with "failed to spawn thread".
void spawn_overlay_watch(OverlayLookup lookup, const OverlayFlagsState& switches);

}  // namespace ostrel
