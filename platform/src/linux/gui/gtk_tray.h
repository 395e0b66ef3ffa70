// The tray icon on GTK: a StatusNotifier item (AppIndicator) where a watcher runs on the session
// bus, which shows the menu only; else an XEmbed status icon, which also reports clicks.
#pragma once
#include <memory>

#include "platform/gui/webview_app.h"

namespace platform::gui {

Result<std::shared_ptr<Tray>> make_gtk_tray(TraySpec spec);

}  // namespace platform::gui
