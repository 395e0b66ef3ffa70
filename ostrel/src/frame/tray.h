// Set-up once the event loop runs, and the tray's menu and icon handlers.
#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "common/host_services.h"
#include "common/values.h"
#include "platform/gui/webview_app.h"

namespace ostrel {

// What set-up and the tray handlers use of the rest of the program.
struct TrayServices {
  // The overlay switches as config.ini sets them; none when the file cannot be read.
  std::function<std::optional<OverlayFlags>()> read_overlay_flags;
  std::function<Result<void>(const AppHandle&, bool analysis, bool minutes)> set_overlay_flags;
  // The background threads, started in this order, each with its own copy of the handle.
  std::vector<std::function<void(AppHandle)>> background_threads;
};

// The tray menu in display order, with the check marks of `flags`.
std::vector<platform::gui::TrayMenuEntry> tray_menu(const OverlayFlags& flags);

// Reads the switches into `host`, builds the tray and fills the check-item cells, then starts
// the background threads.
platform::Status setup_app(const AppHandle& app, HostServices& host, const TrayServices& services);
void on_tray_menu_event(const AppHandle& app, const std::string& id, HostServices& host, const TrayServices& services);
void on_tray_icon_event(const AppHandle& app, const platform::gui::TrayIconEvent& event);

}  // namespace ostrel
