// Our own popup windows on X11: override-redirect windows that never take the focus, kept above
// other programs' windows while shown, painted with cairo and pango, their events dispatched on
// the overlay thread.
#pragma once
// Our headers first: Xlib defines Status, Bool and None as macros.
#include "cairo_canvas.h"
#include "x11_connection.h"

namespace platform::desktop {

class X11OverlaySurface {
 public:
  // Forgets its windows when the connection closes: they get their destroy message at the next
  // dispatch.
  explicit X11OverlaySurface(X11Connection& connection);
  ~X11OverlaySurface();
  X11OverlaySurface(const X11OverlaySurface&) = delete;
  X11OverlaySurface& operator=(const X11OverlaySurface&) = delete;

  bool register_class(const OverlayClass& overlay_class);
  WindowId create_window(const OverlayWindowSpec& spec);
  void show(WindowId window);
  void hide(WindowId window);
  void update(WindowId window);
  void set_alpha(WindowId window, std::uint8_t alpha);
  void set_position(WindowId window, const Rect& rect);
  void invalidate(WindowId window);
  void dispatch_messages(WindowId window);
  FontId create_font(const FontSpec& spec);
  void delete_font(FontId font);

 private:
  struct OwnWindow {
    std::string class_name;
    int width = 0, height = 0;
    bool shown = false;
    bool viewable = false;
    bool invalid = true;
  };

  void connection_closing();
  void watch_stacking();
  void note_restacking(const XEvent& e);
  void keep_on_top();
  OwnWindow* ours(WindowId window);
  void destroyed(WindowId window);
  std::string lost_class_name(WindowId window);
  void paint(WindowId window);

  X11Connection& conn_;
  std::map<std::string, OverlayProc> classes_;
  std::map<Window, OwnWindow> windows_;
  bool watching_root_ = false;  // the root's children are watched while a window of ours is shown
  bool restacked_ = false;      // another window was mapped or restacked since the last look
  // Windows of a closed connection, and their classes, until their destroy message is sent.
  std::vector<WindowId> lost_;
  std::map<WindowId, std::string> lost_classes_;
  std::map<FontId, PangoFontDescription*> fonts_;
  PangoFontDescription* default_font_ = nullptr;
  FontId next_font_ = 1;
};

}  // namespace platform::desktop
