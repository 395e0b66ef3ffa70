#include "session_bus.h"

#include "platform/gui/backend.h"

namespace platform::gui {
namespace {

GDBusConnection* g_session_bus = nullptr;

}  // namespace

void hold_session_bus() {
  // A failure (no bus and no display to start one for) leaves the tray to its fallback icon.
  if (g_session_bus == nullptr) g_session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

GDBusConnection* session_bus() {
  hold_session_bus();
  return g_session_bus;
}

}  // namespace platform::gui
