// GtkStatusIcon is deprecated in GTK 3 but is the only way to an XEmbed tray icon.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "gtk_tray.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "platform/image.h"
#include "session_bus.h"
#include "status_notifier.h"

namespace platform::gui {
namespace {

// Builds the tray from a TraySpec. build makes one GTK menu that both icons use, writes the icon
// as a PNG file and creates the XEmbed status icon. When a session bus exists, it also creates a
// StatusNotifierItem whose watcher reports turn the XEmbed icon off and on. make_gtk_tray calls
// build once, right after construction.
class GtkTray final : public Tray {
 public:
  explicit GtkTray(TraySpec spec) : spec_(std::move(spec)) {}

  Status build() {
    menu_ = gtk_menu_new();
    // ref_sink turns the floating menu into an owned reference, so it stays alive without being
    // attached to any widget.
    g_object_ref_sink(menu_);
    for (const TrayMenuEntry& entry : spec_.menu) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case TrayMenuKind::separator:
          item = gtk_separator_menu_item_new();
          break;
        case TrayMenuKind::check:
          item = gtk_check_menu_item_new_with_label(entry.text.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
          break;
        case TrayMenuKind::item:
          item = gtk_menu_item_new_with_label(entry.text.c_str());
          break;
      }
      // item stays null only when entry.kind holds a value that the switch does not name.
      if (!item) return fail("menu item could not be created");
      if (entry.kind != TrayMenuKind::separator) {
        // The id is stored on the widget and freed with it. on_activate reads it back, so one
        // handler function serves every item.
        auto* id = new std::string(entry.id);
        const gulong handler =
            g_signal_connect_data(item, "activate", G_CALLBACK(&GtkTray::on_activate), this, nullptr, GConnectFlags(0));
        g_object_set_data_full(G_OBJECT(item), "id", id, [](gpointer p) { delete static_cast<std::string*>(p); });
        // When two entries share an id, the later one replaces the earlier in items_, so
        // set_checked reaches only the last of them.
        items_[entry.id] = {item, handler};
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      // exported_ mirrors the menu in its order, separators included, for the menu exported on the
      // bus.
      exported_.push_back({item, entry.text, entry.kind == TrayMenuKind::separator, entry.kind == TrayMenuKind::check});
    }
    gtk_widget_show_all(menu_);

    const int w = spec_.width, h = spec_.height;
    // For example, a 16 by 16 icon needs exactly 16*16*4 = 1024 bytes of RGBA.
    if (w <= 0 || h <= 0 || spec_.rgba.size() != static_cast<std::size_t>(w) * h * 4)
      return fail("tray icon pixels do not match its size");
    // The icon is in a file too, in a folder of this process's own, for panels that load an icon
    // by its name.
    auto png = encode_png(Image{w, h, spec_.rgba});
    if (!png) return fail(png.error());
    // The folder is named after the process id, so two running instances never write the same
    // file.
    gchar* dir =
        g_build_filename(g_get_user_runtime_dir(), ("ostrel-tray-" + std::to_string(getpid())).c_str(), nullptr);
    // Mode 0700 limits the folder to this user.
    g_mkdir_with_parents(dir, 0700);
    gchar* path = g_build_filename(dir, "icon.png", nullptr);
    g_file_set_contents(path, png->data(), static_cast<gssize>(png->size()), nullptr);
    // This is set before the bus check, so make_gtk_tray reports the file on both the bus and the
    // XEmbed path.
    icon_file_ = std::filesystem::path(path);
    const std::string icon_path = path;
    g_free(path);
    g_free(dir);

    // The XEmbed icon stands in while no StatusNotifier watcher is on the bus: shown from the
    // moment the bus says there is none, hidden while one is there, so that a panel never shows
    // the icon twice.
    GBytes* bytes = g_bytes_new(spec_.rgba.data(), spec_.rgba.size());
    // The bytes are read as RGB with alpha, 8 bits per channel, with a row stride of w*4.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4);
    g_bytes_unref(bytes);
    status_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(status_, spec_.tooltip.c_str());
    g_signal_connect(status_, "button-press-event", G_CALLBACK(&GtkTray::on_button), this);
    g_signal_connect(status_, "button-release-event", G_CALLBACK(&GtkTray::on_button), this);
    g_signal_connect(status_, "popup-menu", G_CALLBACK(&GtkTray::on_popup), this);

    GDBusConnection* bus = session_bus();
    // With no bus there is no watcher to wait for, so the XEmbed icon shows at once and build
    // ends.
    gtk_status_icon_set_visible(status_, bus == nullptr);
    if (bus == nullptr) return {};
    // The item uses the same menu widget for popups and the same exported entries. on_watcher
    // shows the XEmbed icon exactly when no watcher is present.
    StatusNotifierItem::Spec item{.id = "ostrel",
                                  .title = spec_.tooltip,
                                  .width = w,
                                  .height = h,
                                  .rgba = spec_.rgba,
                                  .icon_file = icon_path,
                                  .popup = GTK_MENU(menu_),
                                  .menu = exported_,
                                  .item_is_menu = spec_.menu_on_left_click,
                                  .on_icon = spec_.on_icon,
                                  .on_watcher = [this](bool present) {
                                    gtk_status_icon_set_visible(status_, !present);
                                  }};
    item_ = std::make_unique<StatusNotifierItem>(bus, std::move(item));
    if (auto published = item_->publish(); !published) {
      // The XEmbed icon is all there is then; the program runs on.
      std::fprintf(stderr, "the tray item could not be put on the bus: %s\n", published.error().c_str());
      // Releasing the item undoes whatever it had registered on the bus, and the XEmbed icon then
      // shows for good.
      item_.reset();
      gtk_status_icon_set_visible(status_, TRUE);
    }
    return {};
  }

  const std::optional<std::filesystem::path>& icon_file() const { return icon_file_; }

  // Unknown ids and items that are not check items are ignored.
  void set_checked(const std::string& id, bool checked) override {
    auto it = items_.find(id);
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
    // Setting the mark emits "activate": keep it from reaching the menu handler.
    g_signal_handler_block(it->second.widget, it->second.handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked);
    g_signal_handler_unblock(it->second.widget, it->second.handler);
  }

 private:
  struct Item {
    GtkWidget* widget;
    gulong handler;
  };

  // Separators have no handler. The id comes from the data attached in build.
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), "id"));
    if (id && self->spec_.on_menu) self->spec_.on_menu(*id);
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    TrayIconEvent e;
    // Button 1 maps to left and button 3 to right; any other button number counts as middle.
    e.button = event->button == 1 ? MouseButton::left : event->button == 3 ? MouseButton::right : MouseButton::middle;
    // GTK delivers a double press after the presses and releases of its first click, so on_icon
    // also sees those single clicks.
    if (event->type == GDK_2BUTTON_PRESS) {
      e.kind = TrayIconEvent::Kind::double_click;
    } else if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) {
      e.kind = TrayIconEvent::Kind::click;
      e.released = event->type == GDK_BUTTON_RELEASE;
    } else {
      // Triple presses and other event types are not reported, and GTK handles them as usual.
      return FALSE;
    }
    if (self->spec_.on_icon) self->spec_.on_icon(e);
    // With menu_on_left_click, the menu opens when the left button is released, not when it is
    // pressed.
    if (e.button == MouseButton::left && self->spec_.menu_on_left_click && e.released)
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
    return FALSE;  // GTK's own handling goes on: a right click still asks for the menu (popup-menu)
  }

  // GTK's popup-menu signal, as on a right click, opens the same menu at the pointer.
  static void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
  }

  TraySpec spec_;
  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* status_ = nullptr;
  std::vector<ExportedMenuItem> exported_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::optional<std::filesystem::path> icon_file_;
  std::map<std::string, Item> items_;
};

}  // namespace

// icon_file is set only when build succeeds; on failure the tray is released and icon_file keeps
// its old value.
Result<std::shared_ptr<Tray>> make_gtk_tray(TraySpec spec, std::optional<std::filesystem::path>& icon_file) {
  auto tray = std::make_shared<GtkTray>(std::move(spec));
  if (auto built = tray->build(); !built) return fail(built.error());
  icon_file = tray->icon_file();
  return std::shared_ptr<Tray>(tray);
}

void remove_icon_file(const std::filesystem::path& icon_file) {
  // A file that is already missing is not treated as an error.
  std::error_code ignored;
  std::filesystem::remove(icon_file, ignored);
  // Only an empty folder goes: rmdir refuses one that holds anything else.
  ::rmdir(icon_file.parent_path().c_str());
}

}  // namespace platform::gui
