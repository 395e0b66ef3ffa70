/*
 * Serves a fixed, one-level menu over D-Bus in the dbusmenu interface that the introspection XML
 * describes. publish registers the object with on_method and on_property as handlers and hooks
 * each check item's toggled signal. From then on GDBus calls into the object until the destructor
 * unhooks and unregisters it, so the object must outlive the registration. Ids index items_ from
 * 1, with 0 for the root; replies are built from the widgets' live state, and a changed mark is
 * pushed to the panel by on_toggled.
 */
#include "dbus_menu.h"

#include <cstring>

namespace platform::gui {
namespace {

// Must match the interface name in kIntrospection: interface_info looks it up by this name, and
// on_toggled emits its signal under it.
constexpr char kInterface[] = "com.canonical.dbusmenu";

// GDBus checks each incoming call's argument types against these signatures before on_method runs,
// so the g_variant_get formats there match the declared in-arguments.
constexpr char kIntrospection[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// The layout never changes: one revision for the menu's life.
constexpr guint32 kRevision = 1;

GDBusInterfaceInfo* interface_info() {
  // Parsed once; kept for the process's life, as the exported object may be.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // A parse failure leaves node null, and publish then refuses to register.
  return node ? g_dbus_node_info_lookup_interface(node, kInterface) : nullptr;
}

// Panels take '_' for a mnemonic's mark; a label's own underscores are doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Whether `names` (an array of strings, or none) asks for `name`: an empty list asks for all.
bool wanted(GVariant* names, const char* name) {
  // Null comes from GetProperty, which wants every property; an empty array comes from a panel
  // asking for all of them.
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  GVariantIter it;
  const char* each = nullptr;
  g_variant_iter_init(&it, names);
  while (g_variant_iter_next(&it, "&s", &each))
    if (std::strcmp(each, name) == 0) return true;
  return false;
}

// Answers the call with an invalid-arguments error naming the id; the invocation is consumed by
// the reply.
void unknown_item(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

}  // namespace

// Takes its own reference to the bus, released in the destructor; items are held by value, so an
// item's index is its id minus one.
DBusMenu::DBusMenu(GDBusConnection* bus, std::string path, std::vector<ExportedMenuItem> items)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), path_(std::move(path)), items_(std::move(items)) {}

DBusMenu::~DBusMenu() {
  // toggle_handlers_ holds one entry per item, 0 where no handler was connected, and is empty if
  // registration never succeeded.
  for (std::size_t i = 0; i < toggle_handlers_.size(); ++i)
    if (toggle_handlers_[i] != 0) g_signal_handler_disconnect(items_[i].widget, toggle_handlers_[i]);
  // Unregistering before dropping the bus reference stops GDBus from calling into this object
  // after it is gone.
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

Status DBusMenu::publish() {
  GDBusInterfaceInfo* info = interface_info();
  if (info == nullptr) return fail("the menu's interface could not be described");
  // Static because GDBus keeps the vtable pointer for the registration's whole life; the
  // properties are read-only, so there is no setter.
  static const GDBusInterfaceVTable vtable{&DBusMenu::on_method, &DBusMenu::on_property, nullptr, {}};
  GError* error = nullptr;
  // `this` is passed with no free function, so the destructor must end the registration.
  registration_ = g_dbus_connection_register_object(bus_, path_.c_str(), info, &vtable, this, nullptr, &error);
  if (registration_ == 0) {
    std::string text = error ? error->message : "the menu could not be put on the bus";
    if (error) g_error_free(error);
    return fail(text);
  }
  // Hooked only after registration succeeds; pushing 0 for plain items and separators keeps the
  // list aligned with items_.
  for (const ExportedMenuItem& entry : items_)
    toggle_handlers_.push_back(entry.check ? g_signal_connect(entry.widget, "toggled", G_CALLBACK(&DBusMenu::on_toggled), this)
                                           : 0);
  return {};
}

const ExportedMenuItem* DBusMenu::item(int id) const {
  // Example: with three items, ids 1 to 3 map to items_[0] to items_[2]; 0, negatives and 4 give
  // null.
  if (id < 1 || static_cast<std::size_t>(id) > items_.size()) return nullptr;
  return &items_[static_cast<std::size_t>(id) - 1];
}

GVariant* DBusMenu::properties(int id, GVariant* names) const {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a{sv}"));
  // Each value arrives floating; the builder sinks the kept ones, and a dropped one is sunk and
  // unreffed so it is freed.
  const auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name))
      g_variant_builder_add(&out, "{sv}", name, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  // The root's only property says it opens a submenu; an id that is neither 0 nor an item yields
  // an empty dictionary.
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else if (const ExportedMenuItem* entry = item(id)) {
    if (entry->separator) {
      add("type", g_variant_new_string("separator"));
    } else {
      add("label", g_variant_new_string(menu_label(entry->label).c_str()));
      // Read from the widget at each request, so the panel sees the sensitivity the GTK item has
      // at that moment.
      add("enabled", g_variant_new_boolean(gtk_widget_get_sensitive(entry->widget)));
      add("visible", g_variant_new_boolean(TRUE));
      if (entry->check) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state",
            g_variant_new_int32(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry->widget)) ? 1 : 0));
      }
    }
  }
  return g_variant_builder_end(&out);
}

// Builds the (id, properties, children) triple of GetLayout; each child is wrapped in a variant,
// as the av type needs.
GVariant* DBusMenu::layout(int id, int depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the menu has children, and one level of them.
  if (id == 0 && depth != 0)
    for (std::size_t i = 1; i <= items_.size(); ++i)
      g_variant_builder_add(&children, "v", layout(static_cast<int>(i), 0, names));
  return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

bool DBusMenu::click(int id, const char* event) {
  const ExportedMenuItem* entry = item(id);
  // Returns false only for an id that is neither the root nor an item; every other event is
  // accepted even when it changes nothing.
  if (entry == nullptr && id != 0) return false;
  // "clicked" is the one event that does something; hovering, opening and closing do not.
  if (entry != nullptr && !entry->separator && std::strcmp(event, "clicked") == 0 &&
      gtk_widget_get_sensitive(entry->widget))
    gtk_menu_item_activate(GTK_MENU_ITEM(entry->widget));  // a check item toggles its mark itself
  return true;
}

void DBusMenu::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<DBusMenu*>(data);
  if (std::strcmp(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    // Only the root lists children; asking for an item gives it alone, with an empty child list,
    // and an unknown id is an error.
    if (parent == 0 || self->item(parent))
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", kRevision, self->layout(parent, depth, names)));
    else
      unknown_item(invocation, parent);
    // The @as form handed over a reference of its own, dropped once the reply is built.
    g_variant_unref(names);
  } else if (std::strcmp(method, "GetGroupProperties") == 0) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    const auto add = [&](int id) { g_variant_builder_add(&out, "(i@a{sv})", id, self->properties(id, names)); };
    // An empty id list asks for everything, the root (id 0) and each item; in a given list,
    // unknown ids are skipped without an error.
    if (g_variant_n_children(ids) == 0) {
      for (std::size_t i = 0; i <= self->items_.size(); ++i) add(static_cast<int>(i));
    } else {
      GVariantIter it;
      gint32 id = 0;
      g_variant_iter_init(&it, ids);
      while (g_variant_iter_next(&it, "i", &id))
        if (id == 0 || self->item(id)) add(id);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (std::strcmp(method, "GetProperty") == 0) {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    // Every property is built and the named one looked up; an unknown id and an absent property
    // end in the same error.
    GVariant* all = (id == 0 || self->item(id)) ? self->properties(id, nullptr) : nullptr;
    GVariant* value = all ? g_variant_lookup_value(all, name, nullptr) : nullptr;
    if (value) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu item %d has no property %s", id, name);
    }
    if (all) g_variant_unref(g_variant_ref_sink(all));
  } else if (std::strcmp(method, "Event") == 0) {
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* detail = nullptr;
    guint32 timestamp = 0;
    g_variant_get(parameters, "(i&svu)", &id, &event, &detail, &timestamp);
    // The event's data is not used; the v form handed over a reference that is dropped at once.
    g_variant_unref(detail);
    if (id != 0 && !self->item(id)) return unknown_item(invocation, id);
    // Answered first, as the choice may end the program; the answer takes the call's arguments.
    const std::string what = event;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->click(id, what.c_str());
  } else if (std::strcmp(method, "EventGroup") == 0) {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<int, std::string>> clicks;
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* detail = nullptr;
    guint32 timestamp = 0;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, &detail, &timestamp)) {
      g_variant_unref(detail);
      // Unknown ids go to the reply's idErrors; the rest are clicked after the reply. Example:
      // with five items, events on 2 and 9 answer [9], then click item 2.
      if (id != 0 && !self->item(id))
        g_variant_builder_add(&errors, "i", id);
      else
        clicks.emplace_back(id, event);
    }
    // The iterator from the a(isvu) form is the caller's to free; the borrowed event names were
    // already copied.
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [each, what] : clicks) self->click(each, what.c_str());
  } else if (std::strcmp(method, "AboutToShow") == 0) {
    // The layout never changes, so no item ever needs an update before it is shown.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr),
                                                                    g_variant_new("ai", nullptr)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

GVariant* DBusMenu::on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                GError** error, gpointer) {
  // Version 3 of the dbusmenu protocol; the other values are fixed too: left-to-right text, normal
  // status, no icon theme path.
  if (std::strcmp(property, "Version") == 0) return g_variant_new_uint32(3);
  if (std::strcmp(property, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("normal");
  if (std::strcmp(property, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s", property);
  return nullptr;
}

void DBusMenu::on_toggled(GtkCheckMenuItem* widget, gpointer data) {
  auto* self = static_cast<DBusMenu*>(data);
  // Finds the item by its widget; its position i gives the id i + 1 that the panel knows it by.
  for (std::size_t i = 0; i < self->items_.size(); ++i) {
    if (self->items_[i].widget != GTK_WIDGET(widget)) continue;
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "toggle-state",
                          g_variant_new_int32(gtk_check_menu_item_get_active(widget) ? 1 : 0));
    g_variant_builder_add(&updated, "(ia{sv})", static_cast<gint32>(i + 1), &changed);
    // A null destination broadcasts the signal; the second array, of removed properties, is empty.
    g_dbus_connection_emit_signal(self->bus_, nullptr, self->path_.c_str(), kInterface, "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr), nullptr);
    return;
  }
}

}  // namespace platform::gui
