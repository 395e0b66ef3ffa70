// The session bus that the tray's item lives on, held for the process's life.
#pragma once
#include <gio/gio.h>

namespace platform::gui {

// The held connection (made now when hold_session_bus has not run); null when there is no bus.
// Main thread. Never released: GLib keeps the bus only as long as someone holds it.
GDBusConnection* session_bus();

}  // namespace platform::gui
