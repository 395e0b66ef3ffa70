// Other programs' windows on X11: the top-level windows front to back, the one in front, their
// classes, titles and places. A window manager's view (EWMH properties) where one runs, else
// the server's own stacking and input focus.
#pragma once
#include "x11_connection.h"

namespace platform::desktop {

class X11WindowSystem {
 public:
  explicit X11WindowSystem(X11Connection& connection) : conn_(connection) {}

  void enumerate_windows(const std::function<bool(WindowId)>& visit);
  WindowId foreground_window();
  bool is_visible(WindowId window);
  std::string class_name(WindowId window);
  std::string title(WindowId window);
  std::optional<Rect> window_rect(WindowId window);

 private:
  WindowId read_foreground(bool managed);
  bool window_manager_running();
  std::vector<Window> top_level_windows(bool managed);
  WindowId top_level_of(Window w);
  std::string compound_text(const Property& p);

  X11Connection& conn_;
  std::optional<WindowId> foreground_during_enumeration_;
};

}  // namespace platform::desktop
