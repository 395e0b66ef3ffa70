/*
 * Builds the tray icon and its menu and reacts to their events. setup_app loads the saved overlay
 * flags into HostServices and decodes the embedded icon. It creates the tray with callbacks bound
 * to the app and host, wires the menu's two check marks into host.check_items, then starts the
 * background threads. Menu toggles go through TrayServices::set_overlay_flags, and icon clicks
 * bring the settings window forward.
 */
#include "frame/tray.h"

#include "frame/program_icon.h"
#include "platform/image.h"

namespace ostrel {
namespace {

using platform::gui::TrayMenuEntry;
using platform::gui::TrayMenuKind;

}  // namespace

// The ids here are the ones on_tray_menu_event matches, and the two check items start marked from
// flags.
std::vector<TrayMenuEntry> tray_menu(const OverlayFlags& flags) {
  return {{TrayMenuKind::item, "quit", "退出"},
          {TrayMenuKind::separator, "", ""},
          {TrayMenuKind::check, "overlay-analysis", "分析图显示悬浮窗", flags.analysis},
          {TrayMenuKind::check, "overlay-minutes", "分时图显示悬浮窗", flags.minutes},
          {TrayMenuKind::separator, "", ""},
          {TrayMenuKind::item, "show_settings", "显示设置页"},
          {TrayMenuKind::item, "hide_settings", "隐藏设置页"},
          {TrayMenuKind::item, "settings", "设置页"}};
}

platform::Status setup_app(const AppHandle& app, HostServices& host, const TrayServices& services) {
  // With no readable saved flags, both overlays default to on.
  host.overlay_flags.store(services.read_overlay_flags().value_or(OverlayFlags{true, true}));

  auto icon = platform::decode_ico_first_image(program_icon_ico());
  // Fails before the tray exists, so no background thread is started.
  if (!icon) return platform::fail(icon.error());
  platform::gui::TraySpec spec;
  spec.width = icon->width;
  spec.height = icon->height;
  spec.rgba = std::move(icon->rgba);
  spec.tooltip = "Ostrelview";
  spec.menu = tray_menu(host.overlay_flags.load());
  spec.menu_on_left_click = false;
  // host is captured by reference and must outlive the tray; services is captured by value.
  spec.on_menu = [app, &host, services](const std::string& id) { on_tray_menu_event(app, id, host, services); };
  spec.on_icon = [app](const platform::gui::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  auto tray = app.create_tray(std::move(spec));
  if (!tray) return platform::fail(tray.error());
  std::shared_ptr<platform::gui::Tray> item = *tray;
  // The closures share ownership of the tray, so the marks can still be set after setup_app
  // returns.
  host.check_items.fill([item](bool on) { item->set_checked("overlay-analysis", on); },
                        [item](bool on) { item->set_checked("overlay-minutes", on); });

  // The flags are read a second time now that check_items is filled; if that read fails, the
  // values stored above remain.
  if (auto again = services.read_overlay_flags()) host.apply_overlay_flags(*again);

  // Background threads start only after the tray was created.
  for (const auto& start : services.background_threads) start(app);
  return {};
}

void on_tray_menu_event(const AppHandle& app, const std::string& id, HostServices& host, const TrayServices& services) {
  if (id == "quit") {
    // Asks the application to exit with status 0.
    app.exit(0);
  } else if (id == "settings" || id == "show_settings") {
    (void)app.show_window("settings");
    (void)app.focus_window("settings");
  } else if (id == "hide_settings") {
    (void)app.hide_window("settings");
  } else if (id == "overlay-analysis" || id == "overlay-minutes") {
    const OverlayFlags now = host.overlay_flags.load();
    // Only the clicked flag flips: from {true, true}, overlay-minutes requests {true, false}.
    const bool analysis = id == "overlay-analysis" ? !now.analysis : now.analysis;
    const bool minutes = id == "overlay-minutes" ? !now.minutes : now.minutes;
    // The menu toggled the mark itself; after a failed switch it must show the real state again.
    if (!services.set_overlay_flags(app, analysis, minutes)) host.check_items.mark(host.overlay_flags.load());
  }
}

void on_tray_icon_event(const AppHandle& app, const platform::gui::TrayIconEvent& event) {
  using Kind = platform::gui::TrayIconEvent::Kind;
  // A left click counts only on release, so one press-and-release opens the window once. A double
  // click counts whatever the button.
  const bool left_release =
      event.kind == Kind::click && event.button == platform::gui::MouseButton::left && event.released;
  if (!left_release && event.kind != Kind::double_click) return;
  (void)app.unminimize_window("settings");
  (void)app.show_window("settings");
  (void)app.focus_window("settings");
  // On and off again: brings the window above the others without keeping it there.
  (void)app.set_always_on_top("settings", true);
  (void)app.set_always_on_top("settings", false);
}

}  // namespace ostrel
