// The tray icon on GTK: a StatusNotifier item (AppIndicator) where a watcher runs on the session
// bus, which shows the menu only; else an XEmbed status icon, which also reports clicks.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/gui/webview_app.h"

namespace platform::gui {

// Builds the tray. On the indicator path its icon is written to a file, in a folder named after
// this process, whose path goes into `icon_file`: for remove_icon_file once the program's loop
// has ended, since the tray itself lives as long as the process.
Result<std::shared_ptr<Tray>> make_gtk_tray(TraySpec spec, std::optional<std::filesystem::path>& icon_file);

// Removes the icon file, and its folder when that holds nothing else.
void remove_icon_file(const std::filesystem::path& icon_file);

}  // namespace platform::gui
