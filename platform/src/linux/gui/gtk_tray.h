// The tray icon on GTK: a StatusNotifier item of the program's own where a watcher runs on the
// session bus (its menu exported on the bus; a panel's click on the icon is reported as a left
// click, its secondary click as a middle one); else an XEmbed status icon, which reports clicks.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/gui/webview_app.h"

namespace platform::gui {

// Builds the tray. On the StatusNotifier path its icon is written to a file, in a folder named after
// this process, whose path goes into `icon_file`: for remove_icon_file once the program's loop
// has ended, since the tray itself lives as long as the process.
Result<std::shared_ptr<Tray>> make_gtk_tray(TraySpec spec, std::optional<std::filesystem::path>& icon_file);

// Removes the icon file, and its folder when that holds nothing else.
void remove_icon_file(const std::filesystem::path& icon_file);

}  // namespace platform::gui
