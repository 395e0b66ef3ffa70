// A flat menu of GTK items, exported on the session bus as panels read a tray item's menu
// (com.canonical.dbusmenu): labels, separators and check marks. A click from the panel activates
// the GTK item, as a click in its popup does; a mark changed either way is sent to the panel.
#pragma once
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::gui {

struct ExportedMenuItem {
  GtkWidget* widget = nullptr;  // a GtkMenuItem; a GtkCheckMenuItem where `check`
  std::string label;
  bool separator = false;
  bool check = false;
};

class DBusMenu {
 public:
  // The items get ids 1, 2, ... in order; 0 is the menu itself.
  DBusMenu(GDBusConnection* bus, std::string path, std::vector<ExportedMenuItem> items);
  ~DBusMenu();
  DBusMenu(const DBusMenu&) = delete;
  DBusMenu& operator=(const DBusMenu&) = delete;

  // Puts the menu on the bus at its path. Main thread, as every call of the menu's runs.
  Status publish();
  const std::string& path() const { return path_; }

 private:
  static void on_method(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char* sender, const char* path, const char* interface,
                               const char* property, GError** error, gpointer self);
  static void on_toggled(GtkCheckMenuItem* item, gpointer self);

  const ExportedMenuItem* item(int id) const;
  // The item's properties, all of them or only those named in `names` (an array of strings,
  // none: all).
  GVariant* properties(int id, GVariant* names) const;
  GVariant* layout(int id, int depth, GVariant* names) const;
  bool click(int id, const char* event);

  GDBusConnection* bus_;
  std::string path_;
  std::vector<ExportedMenuItem> items_;
  std::vector<gulong> toggle_handlers_;
  guint registration_ = 0;
};

}  // namespace platform::gui
