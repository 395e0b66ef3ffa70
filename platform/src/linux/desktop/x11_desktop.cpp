// The desktop on X11 through Xlib: one connection of the overlay thread's own, shared by the
// window system (other programs' windows) and the overlay surface (our popup).
#include "x11_overlay_surface.h"
#include "x11_window_system.h"

namespace platform::desktop {

namespace {

// Hands each DesktopConnection call to one of two parts sharing one X11Connection: window queries
// go to X11WindowSystem, overlay calls to X11OverlaySurface.
class X11Desktop final : public DesktopConnection {
 public:
  // Members are built in declaration order, so connection_ exists before both parts take a
  // reference to it.
  explicit X11Desktop(std::chrono::milliseconds retry_after)
      : connection_(retry_after), windows_(connection_), overlay_(connection_) {}

  // Closed while the overlay surface is there to stop watching the root first.
  ~X11Desktop() override { connection_.close(); }

  // Opens the display on the first call and again after a lost connection, at most once per
  // retry_after; false in between.
  bool connected() override { return connection_.ensure(); }

  void enumerate_windows(const std::function<bool(WindowId)>& visit) override { windows_.enumerate_windows(visit); }
  WindowId foreground_window() override { return windows_.foreground_window(); }
  bool is_visible(WindowId window) override { return windows_.is_visible(window); }
  std::string class_name(WindowId window) override { return windows_.class_name(window); }
  std::string title(WindowId window) override { return windows_.title(window); }
  std::optional<Rect> window_rect(WindowId window) override { return windows_.window_rect(window); }

  bool register_class(const OverlayClass& overlay_class) override { return overlay_.register_class(overlay_class); }
  WindowId create_window(const OverlayWindowSpec& spec) override { return overlay_.create_window(spec); }
  void show(WindowId window) override { overlay_.show(window); }
  void hide(WindowId window) override { overlay_.hide(window); }
  void update(WindowId window) override { overlay_.update(window); }
  void set_alpha(WindowId window, std::uint8_t alpha) override { overlay_.set_alpha(window, alpha); }
  void set_position(WindowId window, const Rect& rect) override { overlay_.set_position(window, rect); }
  void invalidate(WindowId window) override { overlay_.invalidate(window); }
  void dispatch_messages(WindowId window) override { overlay_.dispatch_messages(window); }
  FontId create_font(const FontSpec& spec) override { return overlay_.create_font(spec); }
  void delete_font(FontId font) override { overlay_.delete_font(font); }

 private:
  // Must stay declared before windows_ and overlay_: both hold a reference to it from their
  // construction on, and it is destroyed after them.
  X11Connection connection_;
  X11WindowSystem windows_;
  X11OverlaySurface overlay_;
};

}  // namespace

// retry_after goes to the connection unchanged; nothing connects until the first call that ensures
// the connection.
std::unique_ptr<DesktopConnection> open_desktop(std::chrono::milliseconds retry_after) {
  return std::make_unique<X11Desktop>(retry_after);
}

}  // namespace platform::desktop
