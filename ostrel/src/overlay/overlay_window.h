// The overlay window: its class, its one-time creation, the record list it shows, and its place
// against the terminal's window.
#pragma once
#include <optional>
#include <vector>

#include "overlay/overlay_state.h"

namespace ostrel {

inline constexpr char kOverlayClassName[] = "OrvikUnifiedOverlayClass";
inline constexpr char kOverlayTitle[] = "LHB Overlay";
inline constexpr int kOverlayWidth = 650;
inline constexpr int kOverlayHeight = 320;
inline constexpr int kOverlayOffsetX = 6;
inline constexpr std::uint8_t kOverlayAlpha = 240;
inline constexpr char kOverlayFontFace[] = "微软雅黑";
inline constexpr int kOverlayFontHeight = 13;

// The overlay's rectangle against a target rectangle (all zeros when it could not be read).
platform::desktop::Rect overlay_placement(const std::optional<platform::desktop::Rect>& target, OverlayMode mode);

// Registers the class once (whatever the outcome), makes the window if there is none yet (hidden,
// alpha 240), attaches `records` in place of the previous list, moves, sizes and raises the window
// against `target` and invalidates it. Never shows it. When the window cannot be made the records
// are dropped and the next call tries again.
void show_overlay(OverlayWindowState& state, platform::desktop::WindowSystem& windows,
                  platform::desktop::OverlaySurface& surface, platform::desktop::WindowId target,
                  std::vector<LhbRecord> records, OverlayMode mode);

// The window procedure: create makes the font, paint draws the attached records, destroy deletes
// the font and forgets the window with its records, so the next show makes a new one.
void overlay_window_proc(OverlayWindowState& state, platform::desktop::OverlaySurface& surface,
                         platform::desktop::WindowId window, const platform::desktop::OverlayMessage& message);

}  // namespace ostrel
