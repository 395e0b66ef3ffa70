/*
 * Places, creates and serves the overlay window. show_overlay registers the class once, with a
 * handler that forwards every message to overlay_window_proc bound to this state and surface. It
 * makes the window hidden when there is none, then swaps in the new record list, positions the
 * window and invalidates it. overlay_window_proc makes the font on create, paints on paint, and on
 * destroy frees the font and clears the window and records, so the next show starts over.
 */
#include "overlay/overlay_window.h"

#include "overlay/overlay_paint.h"

namespace ostrel {

namespace desk = platform::desktop;

desk::Rect overlay_placement(const std::optional<desk::Rect>& target, OverlayMode mode) {
  // Target {100, 200, 900, 700}: mode 2 gives {106, 380, 756, 700}, inside the bottom edge; mode 1
  // gives {106, 700, 756, 1020}. An unreadable target counts as all zeros.
  const desk::Rect t = target.value_or(desk::Rect{});
  const int x = t.left + kOverlayOffsetX;
  const int y = mode == kOverlayInsideBottom ? t.bottom - kOverlayHeight : t.bottom;
  return {x, y, x + kOverlayWidth, y + kOverlayHeight};
}

void show_overlay(OverlayWindowState& state, desk::WindowSystem& windows, desk::OverlaySurface& surface,
                  desk::WindowId target, std::vector<LhbRecord> records, OverlayMode mode) {
  if (!state.class_registered) {
    // The handler holds state and surface by reference, so both must outlive the registration.
    surface.register_class({kOverlayClassName, [&state, &surface](desk::WindowId w, const desk::OverlayMessage& m) {
                              overlay_window_proc(state, surface, w, m);
                            }});
    state.class_registered = true;
  }
  if (state.overlay_window == 0) {
    state.overlay_window =
        surface.create_window({kOverlayClassName, kOverlayTitle, {0, 0, kOverlayWidth, kOverlayHeight}});
    // The return comes before the record swap, so a failed creation drops `records`.
    if (state.overlay_window == 0) return;
    surface.hide(state.overlay_window);
    surface.update(state.overlay_window);
    surface.set_alpha(state.overlay_window, kOverlayAlpha);
  }
  state.records = std::make_unique<std::vector<LhbRecord>>(std::move(records));
  surface.set_position(state.overlay_window, overlay_placement(windows.window_rect(target), mode));
  surface.invalidate(state.overlay_window);
}

void overlay_window_proc(OverlayWindowState& state, desk::OverlaySurface& surface, desk::WindowId window,
                         const desk::OverlayMessage& message) {
  switch (message.kind) {
    case desk::OverlayMessageKind::create:
      if (state.overlay_font == 0)
        state.overlay_font = surface.create_font({kOverlayFontFace, kOverlayFontHeight, 400});
      return;
    case desk::OverlayMessageKind::destroy:
      if (state.overlay_font != 0) surface.delete_font(state.overlay_font);
      state.overlay_font = 0;
      // Only the tracked window's destroy forgets the window and its records.
      if (window == state.overlay_window) {
        state.overlay_window = 0;
        state.records.reset();
      }
      return;
    case desk::OverlayMessageKind::paint:
      if (message.canvas)
        paint_overlay(*message.canvas, state.overlay_font,
                      window == state.overlay_window ? state.records.get() : nullptr, state.seat_tags);
      return;
  }
}

}  // namespace ostrel
