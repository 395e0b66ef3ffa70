// A tray item of the program's own on the session bus (org.kde.StatusNotifierItem), for the panels
// that show such items through a StatusNotifier watcher. It registers with the watcher whenever
// one appears (at start, and again after a panel's restart): everything it needs is on the
// connection it is given, so no other fetch of the bus can race it, and no answer of the bus is
// given a time limit.
#pragma once
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbus_menu.h"
#include "platform/gui/webview_app.h"

namespace platform::gui {

class StatusNotifierItem {
 public:
  struct Spec {
    std::string id, title;
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // the icon's pixels
    std::string icon_file;            // the same picture in a file, for panels that load icons by name
    GtkMenu* popup = nullptr;         // shown on a panel's request for a context menu
    std::vector<ExportedMenuItem> menu;
    bool item_is_menu = false;  // a left click shows the menu rather than activating the item
    std::function<void(const TrayIconEvent&)> on_icon;
    // Whether a watcher is there: told once the bus has answered, and at each change after.
    std::function<void(bool present)> on_watcher;
  };

  StatusNotifierItem(GDBusConnection* bus, Spec spec);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Puts the item and its menu on the bus and watches for the watcher. Main thread.
  Status publish();

 private:
  static void on_method(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                               const char* property, GError** error, gpointer self);
  static void on_watcher(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_no_watcher(GDBusConnection*, const char* name, gpointer self);
  static void on_registered(GObject* bus, GAsyncResult* result, gpointer self);

  GVariant* pixmap() const;
  void clicked(MouseButton button);

  GDBusConnection* bus_;
  Spec spec_;
  DBusMenu menu_;
  guint registration_ = 0;
  guint watch_ = 0;
};

}  // namespace platform::gui
