#include "overlay/overlay_watch.h"

#include "overlay/overlay_window.h"
#include "overlay/title_rules.h"
#include "platform/console.h"
#include "platform/threads.h"

namespace ostrel {

namespace desk = platform::desktop;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string machine_code_or_unknown(const OverlayLookup& lookup) {
  auto code = lookup.machine_code();
  return code ? *code : std::string("unknown");
}

void show_records(const OverlayWatch& w, desk::WindowId target, std::vector<LhbRecord> records, OverlayMode mode) {
  show_overlay(w.state, w.windows, w.surface, target, std::move(records), mode);
  if (w.state.overlay_window != 0) w.surface.show(w.state.overlay_window);
}

void handle_analysis_chart(const OverlayWatch& w, desk::WindowId window, const std::string& title) {
  const auto name = parse_chart_title(title);
  if (!name) return hide_overlay(w.state, w.surface);
  auto records = query_latest_by_name(w.lookup.db_path(), *name, machine_code_or_unknown(w.lookup));
  if (records && !records->empty()) return show_records(w, window, std::move(*records), kOverlayInsideBottom);
  hide_overlay(w.state, w.surface);
}

void handle_history_dialog(const OverlayWatch& w, desk::WindowId window, const std::string& title) {
  const auto code = dialog_security_code(title);
  const auto date = dialog_date(title);
  if (!code || !date) return hide_overlay(w.state, w.surface);
  auto records = query_by_code_and_date(w.lookup.db_path(), *code, *date, machine_code_or_unknown(w.lookup));
  if (records && !records->empty()) return show_records(w, window, std::move(*records), kOverlayBelow);
  hide_overlay(w.state, w.surface);
}

}  // namespace

void hide_overlay(OverlayWindowState& state, desk::OverlaySurface& surface) {
  if (state.overlay_window != 0) surface.hide(state.overlay_window);
}

bool find_chart_window(const OverlayWatch& w, desk::WindowId window) {
  // Only the window in front counts: the overlay belongs to the chart the user looks at.
  if (window != w.windows.foreground_window()) return true;
  if (!w.windows.is_visible(window)) return true;
  const std::string class_name = w.windows.class_name(window);
  if (class_name.empty()) return true;
  const std::string title = w.windows.title(window);
  if (title.empty()) return true;

  const bool main_frame = class_name == kMainFrameClass;
  const bool history_dialog = class_name == kDialogClass && contains(title, kHistoryDialogMarker);
  const OverlayFlags flags = w.switches.load();

  // A switched-off chart hides the overlay and forgets its title, so that switching it on again
  // looks the stock up anew.
  if ((main_frame && contains(title, kMinuteChartWord) && !flags.minutes) || (history_dialog && !flags.minutes)) {
    hide_overlay(w.state, w.surface);
    w.state.last_chart_title.clear();
    return true;
  }
  const bool analysis_chart = main_frame && contains(title, kAnalysisChartWord) && flags.analysis;
  if (!analysis_chart && !(history_dialog && flags.minutes)) return true;

  // The database is asked only when the title changes: every open derives the key (tens of
  // milliseconds), too much for a pass every 200 ms.
  if (title != w.state.last_chart_title) {
    if (analysis_chart)
      handle_analysis_chart(w, window, title);
    else
      handle_history_dialog(w, window, title);
    w.state.last_chart_title = title;
  }
  w.state.chart_found = true;
  return false;  // one chart window per pass
}

void overlay_pass(const OverlayWatch& w) {
  if (w.state.overlay_window != 0) w.surface.dispatch_messages(w.state.overlay_window);
  w.state.chart_found = false;
  w.windows.enumerate_windows([&w](desk::WindowId window) { return find_chart_window(w, window); });
  if (!w.state.chart_found) {
    hide_overlay(w.state, w.surface);
    w.state.last_chart_title.clear();
  }
}

void overlay_watch_loop(OverlayLookup lookup, const OverlayFlagsState& switches) {
  platform::write_stdout_if_possible("veskline - 智能悬浮窗已启动 (v5 - EnumWindows)\n" + std::string(45, '=') + "\n");
  auto desktop = platform::desktop::open_desktop();
  OverlayWindowState state;
  const OverlayWatch watch{state, *desktop, *desktop, lookup, switches};
  auto& clock = platform::system_clock();
  for (;;) {
    try {
      overlay_pass(watch);
    } catch (...) {
      // One bad pass (memory, a hostile title) must not end the watch for the rest of the run.
    }
    clock.sleep_for(kOverlayPause);
  }
}

void spawn_overlay_watch(OverlayLookup lookup, const OverlayFlagsState& switches) {
  platform::spawn_thread_or_exit([lookup = std::move(lookup), &switches] { overlay_watch_loop(lookup, switches); });
}

}  // namespace ostrel
