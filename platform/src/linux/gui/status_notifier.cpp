/*
 * Publishes the tray as a StatusNotifierItem on a D-Bus connection. publish first publishes the
 * menu at kMenuPath, then registers the item object at kItemPath, and finally watches the
 * watcher's name; properties are answered by on_property and method calls by on_method. Each time
 * a watcher appears, on_watcher(true) is reported and the item registers itself with it; when the
 * name has no owner, on_watcher(false) is reported. Panel calls to Activate and SecondaryActivate
 * become press-then-release pairs on spec_.on_icon, and ContextMenu pops up the GTK menu. The
 * object holds a bus reference and drops its watch and registration in its destructor.
 */
#include "status_notifier.h"

#include <cstdio>
#include <cstring>

namespace platform::gui {
namespace {

constexpr char kInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/StatusNotifierItem/Menu";
// This well-known name also serves as the interface name in the registration call.
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";

// on_property answers every property listed here, and on_method answers every method call, Scroll
// included, though Scroll does nothing more.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the process. If parsing fails, node stays null and every call returns
  // null.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

// An empty a(iiay), used for pixmap properties that have nothing to show.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, Spec spec)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), spec_(std::move(spec)), menu_(bus, kMenuPath, spec_.menu) {}

StatusNotifierItem::~StatusNotifierItem() {
  // Both ids stay 0 until publish gets that far, so an item that failed midway is cleaned up
  // correctly as well.
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

Status StatusNotifierItem::publish() {
  // The menu goes on the bus first, since the item's Menu property points at its path.
  if (auto published = menu_.publish(); !published) return published;
  GDBusInterfaceInfo* info = interface_info();
  if (info == nullptr) return fail("the tray item's interface could not be described");
  // The table is static so it outlives the registration; the item itself is the handlers' user
  // data.
  static const GDBusInterfaceVTable vtable{&StatusNotifierItem::on_method, &StatusNotifierItem::on_property, nullptr,
                                          {}};
  GError* error = nullptr;
  // No free function is passed, so the object's own lifetime, not the registration, decides when
  // the pointer goes stale.
  registration_ = g_dbus_connection_register_object(bus_, kItemPath, info, &vtable, this, nullptr, &error);
  if (registration_ == 0) {
    std::string text = error ? error->message : "the tray item could not be put on the bus";
    if (error) g_error_free(error);
    return fail(text);
  }
  // Reports a watcher that is there now as well as one that comes later.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusNotifierItem::on_watcher,
                                          &StatusNotifierItem::on_no_watcher, this, nullptr);
  return {};
}

void StatusNotifierItem::on_no_watcher(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Called when the watcher name has no owner, including right after publish when no watcher runs.
  if (self->spec_.on_watcher) self->spec_.on_watcher(false);
}

void StatusNotifierItem::on_watcher(GDBusConnection* bus, const char*, const char* owner, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Called again whenever a new owner takes the name, so the item registers with every watcher
  // that appears.
  if (self->spec_.on_watcher) self->spec_.on_watcher(true);
  // The item by its path: the watcher takes the sender's name for the rest.
  g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         &StatusNotifierItem::on_registered, data);
}

void StatusNotifierItem::on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // On success there is nothing to do but release the reply.
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // Nothing else to do: the item stays on the bus for a watcher that comes later.
  std::fprintf(stderr, "the tray icon's panel refused it: %s\n", error ? error->message : "no answer");
  if (error) g_error_free(error);
}

GVariant* StatusNotifierItem::pixmap() const {
  const int w = spec_.width, h = spec_.height;
  // A size that does not match the bytes gives an empty pixmap list rather than a wrong image.
  if (w <= 0 || h <= 0 || spec_.rgba.size() != static_cast<std::size_t>(w) * h * 4) return no_pixmaps();
  // ARGB, each pixel's bytes in network order.
  std::vector<unsigned char> argb(spec_.rgba.size());
  // For example, the RGBA bytes 10 20 30 FF become FF 10 20 30.
  for (std::size_t i = 0; i < argb.size(); i += 4) {
    argb[i] = spec_.rgba[i + 3];
    argb[i + 1] = spec_.rgba[i];
    argb[i + 2] = spec_.rgba[i + 1];
    argb[i + 3] = spec_.rgba[i + 2];
  }
  // The array is copied into the variant, so argb can go when this returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", w, h, bytes);
  // A one-element array: the icon is offered at its own size only.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

GVariant* StatusNotifierItem::on_property(GDBusConnection*, const char*, const char*, const char*,
                                          const char* property, GError** error, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const auto is = [property](const char* name) { return std::strcmp(property, name) == 0; };
  if (is("Category")) return g_variant_new_string("ApplicationStatus");
  if (is("Id")) return g_variant_new_string(self->spec_.id.c_str());
  if (is("Title")) return g_variant_new_string(self->spec_.title.c_str());
  if (is("Status")) return g_variant_new_string("Active");
  if (is("WindowId")) return g_variant_new_int32(0);
  // IconName carries the full path of the icon file, for panels that load icons by name.
  if (is("IconName")) return g_variant_new_string(self->spec_.icon_file.c_str());
  if (is("IconPixmap")) return self->pixmap();
  if (is("IconThemePath") || is("OverlayIconName") || is("AttentionIconName") || is("AttentionMovieName"))
    return g_variant_new_string("");
  if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return no_pixmaps();
  if (is("ToolTip"))
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self->spec_.title.c_str(), "");
  if (is("ItemIsMenu")) return g_variant_new_boolean(self->spec_.item_is_menu);
  if (is("Menu")) return g_variant_new_object_path(kMenuPath);
  // Any property name not matched above gets an invalid-args error.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", property);
  return nullptr;
}

void StatusNotifierItem::clicked(MouseButton button) {
  // Without an on_icon handler, panel clicks do nothing.
  if (!spec_.on_icon) return;
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::click;
  event.button = button;
  spec_.on_icon(event);
  // A panel sends one call per click, so a press and then a release are reported, matching what
  // the status icon reports for a click.
  event.released = true;
  spec_.on_icon(event);
}

void StatusNotifierItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string called = method;  // the answer below takes the call with it
  // Every call is answered at once with an empty reply, before any action is taken.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A panel's click on the icon, as the status icon reports one.
  if (called == "Activate") {
    self->clicked(MouseButton::left);
  } else if (called == "SecondaryActivate") {
    self->clicked(MouseButton::middle);
  } else if (called == "ContextMenu") {
    // Pops the GTK menu at the pointer, when the spec supplies one.
    if (self->spec_.popup) gtk_menu_popup_at_pointer(self->spec_.popup, nullptr);
  }
}

}  // namespace platform::gui
