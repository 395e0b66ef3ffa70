#include "indicator_bus.h"

#include <optional>
#include <stdexcept>

namespace ostrel::testing {
namespace {

// Where the indicator library exports the menu of the indicator that the host names "ostrel".
constexpr char kMenuPath[] = "/org/ayatana/NotificationItem/ostrel/Menu";

GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, dest, path, interface, method, args,
                                     reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                     nullptr, nullptr);
}

GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args, reply_type);
}

// The unique name of the connection that the process `pid` holds.
std::optional<std::string> connection_of(GDBusConnection* bus, int pid) {
  GVariant* names = call_bus(bus, "ListNames", nullptr, "(as)");
  if (!names) return std::nullopt;
  std::optional<std::string> found;
  GVariantIter* it = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &it);
  while (!found && g_variant_iter_next(it, "&s", &name)) {
    if (name[0] != ':') continue;
    GVariant* owner = call_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
    if (!owner) continue;
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (static_cast<int>(owner_pid) == pid) found = name;
  }
  g_variant_iter_free(it);
  g_variant_unref(names);
  return found;
}

// The id of the item labelled `label` in a menu layout (ia{sv}av), depth first.
std::optional<int> item_id(GVariant* layout, const std::string& label) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  std::optional<int> found;
  const char* text = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
  for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = item_id(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
  return found;
}

}  // namespace

IndicatorBus::IndicatorBus()
    : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address"}, {.timeout_seconds = 30}),
      address_(daemon_.first_line()) {
  connection_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection_) throw std::runtime_error("cannot connect to the test's session bus at " + address_);
  // The name alone makes the host take the indicator path; its calls to the watcher are answered
  // with an error (nothing serves them), after which the indicator goes on without a panel.
  GVariant* owned = call_bus(connection_, "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                             "(u)");
  if (!owned) throw std::runtime_error("cannot own the watcher's name");
  g_variant_unref(owned);
}

IndicatorBus::~IndicatorBus() {
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

bool IndicatorBus::click_menu_item(int pid, const std::string& label) {
  const std::optional<std::string> host = connection_of(connection_, pid);
  if (!host) return false;
  GVariant* layout = call(connection_, host->c_str(), kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!layout) return false;
  GVariant* root = g_variant_get_child_value(layout, 1);
  const std::optional<int> id = item_id(root, label);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (!id) return false;
  GVariant* done = call(connection_, host->c_str(), kMenuPath, "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!done) return false;
  g_variant_unref(done);
  return true;
}

}  // namespace ostrel::testing
