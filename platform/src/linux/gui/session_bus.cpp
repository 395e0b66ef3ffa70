#include "session_bus.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/gui/backend.h"

namespace platform::gui {
namespace {

GDBusConnection* g_session_bus = nullptr;

// This machine's D-Bus identifier, which the launcher's display lookup needs; empty without one.
std::string machine_id() {
  for (const char* file : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    gchar* text = nullptr;
    if (!g_file_get_contents(file, &text, nullptr, nullptr)) continue;
    std::string id = g_strstrip(text);
    g_free(text);
    if (!id.empty()) return id;
  }
  return {};
}

void leave_the_session(gpointer) { ::setsid(); }

// The bus of a display without one, as the bus library would find or start it, but with its
// launcher in a session of its own: left in this program's process group, the launcher would end
// the bus on a hang-up to that group, which nohup ignores for this program alone. It still ends
// the bus with its display. Empty when there is no display, no launcher or no answer.
std::string display_bus_address() {
  const char* display = std::getenv("DISPLAY");
  const std::string id = machine_id();
  if (display == nullptr || *display == '\0' || id.empty()) return {};
  const std::string autolaunch = "--autolaunch=" + id;
  const gchar* argv[] = {"dbus-launch", autolaunch.c_str(), "--binary-syntax", "--close-stderr", nullptr};
  gchar* out = nullptr;
  gsize length = 0;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), &leave_the_session, nullptr, &out,
                    nullptr, &status, nullptr))
    return {};
  // The address up to its NUL, then the bus's pid and window id in binary.
  std::string address = out != nullptr ? std::string(out, strnlen(out, length)) : std::string();
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr) || !g_dbus_is_address(address.c_str())) return {};
  return address;
}

}  // namespace

void hold_session_bus() {
  if (g_session_bus != nullptr) return;
  // Named for the bus library, and for every library and child that looks for the bus after.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    if (const std::string address = display_bus_address(); !address.empty())
      g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  // A failure (no bus and no display to start one for) leaves the tray to its fallback icon.
  g_session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The shared connection would end the process with SIGTERM when its bus goes away (a desktop's
  // bus that ends, one killed): the program runs on without it, its tray on the fallback icon.
  if (g_session_bus != nullptr) g_dbus_connection_set_exit_on_close(g_session_bus, FALSE);
}

GDBusConnection* session_bus() {
  hold_session_bus();
  return g_session_bus;
}

}  // namespace platform::gui
