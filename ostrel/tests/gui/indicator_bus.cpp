/*
 * Starts a private bus daemon, connects to it, and serves a StatusNotifierWatcher object there
 * from a thread that runs its own main context, so registrations are answered while the test
 * thread blocks. The watcher callbacks append each registration to items_ under mutex_. The test
 * thread reads a snapshot of items_ and makes synchronous calls over the same connection to an
 * item or its menu. The constructor returns only after the server thread has reported whether
 * registration worked. The destructor stops that thread before closing the connection.
 */
#include "indicator_bus.h"

#include <signal.h>

#include <cstring>
#include <future>
#include <stdexcept>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// The first and only interface here is handed to the registration through interfaces[0]; the
// callbacks below answer its methods and properties.
constexpr char kWatcherXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Blocks for up to 10000 ms and returns null on any error or a reply of another type, dropping the
// error; a null reply_type accepts any reply.
GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* interface, const char* method,
               GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, dest, path, interface, method, args,
                                     reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                     nullptr, nullptr);
}

GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  return call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args, reply_type);
}

// Gives 0 when the bus gives no answer, for instance for a sender that has already gone, so such
// an item gets pid 0.
int pid_of(GDBusConnection* bus, const std::string& name) {
  GVariant* owner = call_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  if (!owner) return 0;
  guint32 pid = 0;
  g_variant_get(owner, "(u)", &pid);
  g_variant_unref(owner);
  return static_cast<int>(pid);
}

// The id of the item labelled `label` in a menu layout (ia{sv}av), depth first.
std::optional<int> item_id(GVariant* layout, const std::string& label) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // Both boxed parts come out as new references, released once the search below is done.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  std::optional<int> found;
  const char* text = nullptr;
  // A node without a string label is never matched but its children are still searched.
  if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
  // Stops at the first match, parent before children: for root 0 with children "A"(1) and "B"(2),
  // where B holds "C"(3), looking for "C" visits 0, 1, 2, 3 and gives 3.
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

// The daemon prints its address as its first line, which becomes address_.
IndicatorBus::IndicatorBus(bool watching)
    : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address"}, {.timeout_seconds = 30}),
      address_(daemon_.first_line()) {
  // As a message bus connection it registers with the daemon, gets a unique name and can make the
  // RequestName calls below.
  connection_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!connection_) throw std::runtime_error("cannot connect to the test's session bus at " + address_);
  // A context of its own, so the watcher's calls are dispatched on server_ and never wait for the
  // test thread.
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The watcher answers on a thread of its own, whatever the test's thread is waiting for.
  std::promise<bool> served;
  // The thread sets `served` once, before it enters the loop.
  server_ = std::thread([this, &served] {
    // Pushed before registering, because GDBus dispatches an object's calls in the thread-default
    // context of the registering thread.
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Static because it must outlive the registration; the lambdas capture nothing and reach the
    // object through `data`.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<IndicatorBus*>(data);
          if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            const char* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            // A path names an object of the sender; a bus name, the default object of that name.
            Item item{sender, pid_of(self->connection_, sender), service[0] == '/' ? sender : service,
                      service[0] == '/' ? service : "/StatusNotifierItem"};
            std::lock_guard lock(self->mutex_);
            self->items_.push_back(std::move(item));
          }
          // Every method gets an empty reply, including RegisterStatusNotifierHost, which is not
          // recorded.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<IndicatorBus*>(data);
          // Any property other than these two is answered with the item list, each entry being
          // name and path run together.
          if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          GVariantBuilder items;
          g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
          std::lock_guard lock(self->mutex_);
          for (const Item& item : self->items_) g_variant_builder_add(&items, "s", (item.name + item.path).c_str());
          return g_variant_builder_end(&items);
        },
        nullptr,
        {}};
    // Zero when the XML did not parse or registration failed; the thread then ends without running
    // the loop.
    const guint id =
        node ? g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr)
             : 0;
    if (node) g_dbus_node_info_unref(node);
    served.set_value(id != 0);
    if (id == 0) return;
    g_main_loop_run(loop_);
    // Runs after the destructor's quit, on the thread that registered the object.
    g_dbus_connection_unregister_object(connection_, id);
    g_main_context_pop_thread_default(context_);
  });
  if (!served.get_future().get()) throw std::runtime_error("cannot serve the watcher");
  if (watching) take_watcher_name();
}

void IndicatorBus::take_watcher_name() {
  // Throws only when the call gives no reply; the result code in the reply is not looked at.
  GVariant* owned = call_bus(connection_, "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                             "(u)");
  if (!owned) throw std::runtime_error("cannot own the watcher's name");
  g_variant_unref(owned);
}

void IndicatorBus::release_watcher_name() {
  GVariant* released =
      call_bus(connection_, "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), "(u)");
  if (!released) throw std::runtime_error("cannot give up the watcher's name");
  g_variant_unref(released);
}

// The loop is quit and the thread joined before the connection closes, so no watcher callback runs
// on a closed connection.
IndicatorBus::~IndicatorBus() {
  g_main_loop_quit(loop_);
  if (server_.joinable()) server_.join();
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  daemon_.end(SIGTERM);  // so that it removes its socket file
}

// Copies under the lock so callers get a snapshot while the server thread appends.
std::vector<IndicatorBus::Item> IndicatorBus::items_of(int pid) const {
  std::lock_guard lock(mutex_);
  std::vector<Item> found;
  for (const Item& item : items_)
    if (item.pid == pid) found.push_back(item);
  return found;
}

// Polls every 20 ms, so a 2 s limit means about 100 checks.
bool IndicatorBus::wait_item(int pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (items_of(pid).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Uses the last item the process registered; its Menu property must be an object path.
std::optional<IndicatorBus::Menu> IndicatorBus::menu_item(int pid, const std::string& label) {
  const std::vector<Item> items = items_of(pid);
  if (items.empty()) return std::nullopt;
  const Item& item = items.back();
  GVariant* property = call(connection_, item.name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
                            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (!property) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(property, "(v)", &boxed);
  Menu menu{item.name, g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(boxed, nullptr)
                                                                               : ""};
  g_variant_unref(boxed);
  g_variant_unref(property);
  if (menu.path.empty()) return std::nullopt;
  GVariant* reply = call(connection_, menu.name.c_str(), menu.path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!reply) return std::nullopt;
  // Child 1 of the reply is the layout (child 0 is a revision); this reference belongs to the
  // caller, who must release it.
  menu.layout = g_variant_get_child_value(reply, 1);
  g_variant_unref(reply);
  // The menu is returned even when no item has the label, with id empty.
  menu.id = item_id(menu.layout, label);
  return menu;
}

bool IndicatorBus::click_menu_item(int pid, const std::string& label) {
  const std::optional<Menu> menu = menu_item(pid, label);
  if (!menu) return false;
  // Released before the id check so that both outcomes free it.
  g_variant_unref(menu->layout);
  if (!menu->id) return false;
  GVariant* done = call(connection_, menu->name.c_str(), menu->path.c_str(), "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", *menu->id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!done) return false;
  g_variant_unref(done);
  return true;
}

std::optional<int> IndicatorBus::toggle_state(int pid, const std::string& label) {
  const std::optional<Menu> menu = menu_item(pid, label);
  if (!menu) return std::nullopt;
  g_variant_unref(menu->layout);
  if (!menu->id) return std::nullopt;
  GVariant* reply = call(connection_, menu->name.c_str(), menu->path.c_str(), "com.canonical.dbusmenu", "GetProperty",
                         g_variant_new("(is)", *menu->id, "toggle-state"), "(v)");
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<int> state;
  // A mark that is not an int32 leaves the result empty.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) state = g_variant_get_int32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return state;
}

bool IndicatorBus::activate_item(int pid) {
  const std::vector<Item> items = items_of(pid);
  if (items.empty()) return false;
  // Activates the last registered item at position 0, 0.
  GVariant* done = call(connection_, items.back().name.c_str(), items.back().path.c_str(), "org.kde.StatusNotifierItem",
                        "Activate", g_variant_new("(ii)", 0, 0), nullptr);
  if (!done) return false;
  g_variant_unref(done);
  return true;
}

}  // namespace ostrel::testing
