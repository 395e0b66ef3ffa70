// The tray's menu items, as GTK builds them, found among the top-level windows (a menu lives in
// one), for tests that drive the real tray.
#pragma once
#include <gtk/gtk.h>

#include <string>

namespace ostrel::testing {

inline GtkWidget* find_menu_item(GtkWidget* widget, const std::string& text) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    if (label && text == label) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_menu_item(GTK_WIDGET(c->data), text);
  g_list_free(children);
  return found;
}

// The first menu item labelled `text` in any top-level window, or null.
inline GtkWidget* menu_item(const std::string& text) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* t = toplevels; t && !found; t = t->next) found = find_menu_item(GTK_WIDGET(t->data), text);
  g_list_free(toplevels);
  return found;
}

}  // namespace ostrel::testing
