// Our headers first: Xlib defines Status, Bool and None as macros.
#include "platform/text.h"

#include "x11_window_system.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace platform::desktop {

namespace {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Enough bytes for any 511 UTF-16 units (three bytes each at most) and a cut character.
constexpr long kTextBytes = 2048;

}  // namespace

void X11WindowSystem::enumerate_windows(const std::function<bool(WindowId)>& visit) {
  if (!conn_.ensure()) return;
  // The overlay enumerates several times a second: every question to the server is asked once per
  // enumeration (whether a window manager runs, the window in front that visitors ask for).
  const bool managed = window_manager_running();
  std::vector<Window> list = top_level_windows(managed);
  foreground_during_enumeration_ = read_foreground(managed);
  struct Reset {
    std::optional<WindowId>& cached;
    ~Reset() { cached.reset(); }
  } reset{foreground_during_enumeration_};
  for (Window w : list) {
    if (!visit(w) || !conn_.alive()) return;
  }
}

WindowId X11WindowSystem::foreground_window() {
  if (foreground_during_enumeration_) return *foreground_during_enumeration_;
  if (!conn_.ensure()) return 0;
  return read_foreground(window_manager_running());
}

WindowId X11WindowSystem::read_foreground(bool managed) {
  if (managed) {
    auto active = conn_.read_property(conn_.root(), conn_.atom("_NET_ACTIVE_WINDOW"), 4, XA_WINDOW);
    if (!active) return 0;
    auto ids = longs(*active);
    return ids.empty() ? 0 : static_cast<WindowId>(ids[0]);
  }
  // Without a window manager the input focus tells, on the window itself or a child of it.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(conn_.display(), &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == conn_.root()) return 0;
  return top_level_of(focus);
}

bool X11WindowSystem::is_visible(WindowId window) {
  if (!conn_.ensure() || window == 0) return false;
  XWindowAttributes a;
  return XGetWindowAttributes(conn_.display(), static_cast<Window>(window), &a) && a.map_state == IsViewable;
}

std::string X11WindowSystem::class_name(WindowId window) {
  if (!conn_.ensure() || window == 0) return {};
  auto p = conn_.read_property(static_cast<Window>(window), XA_WM_CLASS, kTextBytes, XA_STRING);
  if (!p) return {};
  // "instance\0class\0": the class is the second part.
  const auto nul = p->bytes.find('\0');
  if (nul == std::string::npos) return {};
  std::string_view cls = std::string_view(p->bytes).substr(nul + 1);
  cls = cls.substr(0, cls.find('\0'));
  const std::string text = check_utf8(cls) ? std::string(cls) : latin1_to_utf8(cls);
  return window_text(text, kClassNameUnits);
}

std::string X11WindowSystem::title(WindowId window) {
  if (!conn_.ensure() || window == 0) return {};
  const Window w = static_cast<Window>(window);
  if (auto p = conn_.read_property(w, conn_.atom("_NET_WM_NAME"), kTextBytes, conn_.atom("UTF8_STRING")))
    return window_text(p->bytes, kTitleUnits);
  // The old title property says its encoding in its type.
  auto p = conn_.read_property(w, XA_WM_NAME, kTextBytes);
  if (!p) return {};
  if (p->type == XA_STRING) return window_text(latin1_to_utf8(p->bytes), kTitleUnits);
  if (p->type == conn_.atom("UTF8_STRING")) return window_text(p->bytes, kTitleUnits);
  if (p->type == conn_.atom("COMPOUND_TEXT")) return window_text(compound_text(*p), kTitleUnits);
  return {};
}

std::optional<Rect> X11WindowSystem::window_rect(WindowId window) {
  if (!conn_.ensure() || window == 0) return std::nullopt;
  Display* d = conn_.display();
  const Window w = static_cast<Window>(window);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(d, w, conn_.root(), 0, 0, &x, &y, &child)) return std::nullopt;
  Rect r{x - a.border_width, y - a.border_width, x + a.width + a.border_width, y + a.height + a.border_width};
  // A window manager's frame belongs to the window, as a Windows frame does.
  if (auto extents = conn_.read_property(w, conn_.atom("_NET_FRAME_EXTENTS"), 16, XA_CARDINAL)) {
    auto e = longs(*extents);
    if (e.size() == 4) r = {r.left - int(e[0]), r.top - int(e[2]), r.right + int(e[1]), r.bottom + int(e[3])};
  }
  return r;
}

bool X11WindowSystem::window_manager_running() {
  auto check = conn_.read_property(conn_.root(), conn_.atom("_NET_SUPPORTING_WM_CHECK"), 4, XA_WINDOW);
  if (!check) return false;
  auto ids = longs(*check);
  if (ids.empty() || ids[0] == 0) return false;
  XWindowAttributes a;  // a stale property of a window manager that has gone names no window
  return XGetWindowAttributes(conn_.display(), static_cast<Window>(ids[0]), &a) != 0;
}

// Front to back.
std::vector<Window> X11WindowSystem::top_level_windows(bool managed) {
  std::vector<Window> out;
  if (managed) {
    if (auto list = conn_.read_property(conn_.root(), conn_.atom("_NET_CLIENT_LIST_STACKING"), 1 << 16, XA_WINDOW)) {
      for (long id : longs(*list)) out.push_back(static_cast<Window>(id));
      std::reverse(out.begin(), out.end());
      return out;
    }
  }
  Window root_return = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(conn_.display(), conn_.root(), &root_return, &parent, &children, &count) && children) {
    out.assign(children, children + count);
    XFree(children);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

WindowId X11WindowSystem::top_level_of(Window w) {
  for (int depth = 0; depth < 64; ++depth) {  // a bounded walk, whatever the server answers
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(conn_.display(), w, &root_return, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == conn_.root() || parent == None) return w;
    w = parent;
  }
  return 0;
}

std::string X11WindowSystem::compound_text(const Property& p) {
  XTextProperty text;
  text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data()));
  text.encoding = p.type;
  text.format = 8;
  text.nitems = p.bytes.size();
  char** list = nullptr;
  int count = 0;
  std::string out;
  if (Xutf8TextPropertyToTextList(conn_.display(), &text, &list, &count) >= Success && list) {
    if (count > 0 && list[0]) out = list[0];
    XFreeStringList(list);
  }
  return out;
}

}  // namespace platform::desktop
