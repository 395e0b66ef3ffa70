/*
 * Puts the overlay's popup windows on the X server through the shared connection and turns X
 * events into the messages of the registered overlay classes: create, paint and destroy. Windows
 * of ours sit in windows_, keyed by X id, with class name, size and shown, viewable and invalid
 * flags; a paint happens only in update or dispatch_messages, and only for a window both invalid
 * and viewable. While any window is shown the root's structure events are watched, and a restack
 * by another program makes dispatch_messages raise ours again. When the connection closes its
 * windows move to lost_, and the next dispatch_messages for each sends its destroy message.
 */
#include "x11_overlay_surface.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>

namespace platform::desktop {

X11OverlaySurface::X11OverlaySurface(X11Connection& connection) : conn_(connection) {
  // The hook lets the windows move to lost_ while alive() still tells whether the display may be
  // used; the destructor clears it, since this pointer would then dangle.
  conn_.before_close = [this] { connection_closing(); };
  // Used by every canvas until the class selects a font of its own.
  default_font_ = make_font_description({});
}

X11OverlaySurface::~X11OverlaySurface() {
  conn_.before_close = nullptr;
  for (auto& [id, desc] : fonts_) pango_font_description_free(desc);
  pango_font_description_free(default_font_);
}

void X11OverlaySurface::connection_closing() {
  for (auto& [w, info] : windows_) {
    lost_.push_back(w);
    // The class name is kept so destroyed() can still reach the class's proc once windows_ no
    // longer holds the window.
    lost_classes_[w] = info.class_name;
  }
  windows_.clear();
  // No more of the root's events: the close throws away those already sent, but Xlib never
  // frees any that arrive during its own last round trips.
  if (watching_root_ && conn_.alive()) XSelectInput(conn_.display(), conn_.root(), NoEventMask);
  watching_root_ = false;
  restacked_ = false;
}

bool X11OverlaySurface::register_class(const OverlayClass& overlay_class) {
  classes_[overlay_class.name] = overlay_class.proc;
  return true;
}

WindowId X11OverlaySurface::create_window(const OverlayWindowSpec& spec) {
  auto cls = classes_.find(spec.class_name);
  // 0 means no window: an unregistered class or no display.
  if (cls == classes_.end() || !conn_.ensure()) return 0;
  Display* d = conn_.display();
  // An empty or inverted rectangle becomes 1 by 1, since an X window cannot have a zero size.
  const int width = std::max(1, spec.rect.right - spec.rect.left);
  const int height = std::max(1, spec.rect.bottom - spec.rect.top);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // no window manager frame, no focus on map
  attributes.background_pixmap = None;
  // Its own button events, dropped at the next dispatch: a click on it would otherwise pass on
  // to the root, where a window manager takes it for a click on the desktop (focus taken from
  // the window in front, a menu, another virtual desktop).
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask;
  const Window w = XCreateWindow(d, conn_.root(), spec.rect.left, spec.rect.top, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  // The round trip brings any error of the creation in now; our handler swallows errors, so what
  // is checked is the id and whether the connection survived.
  XSync(d, False);
  if (w == None || !conn_.alive()) return 0;

  XClassHint class_hint;
  // XClassHint takes non-const char pointers, so both names are copied into local strings that
  // outlive XSetClassHint.
  std::string instance = "ostrel";
  class_hint.res_name = instance.data();
  std::string class_name = spec.class_name;
  class_hint.res_class = class_name.data();
  XSetClassHint(d, w, &class_hint);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;  // never given the keyboard
  XSetWMHints(d, w, &hints);
  conn_.set_utf8(w, conn_.atom("_NET_WM_NAME"), spec.title);
  conn_.set_utf8(w, XA_WM_NAME, spec.title);
  long type = static_cast<long>(conn_.atom("_NET_WM_WINDOW_TYPE_UTILITY"));
  XChangeProperty(d, w, conn_.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  long states[] = {static_cast<long>(conn_.atom("_NET_WM_STATE_ABOVE")),
                   static_cast<long>(conn_.atom("_NET_WM_STATE_SKIP_TASKBAR"))};
  XChangeProperty(d, w, conn_.atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states), 2);
  XSync(d, False);

  // The window is recorded before the create message, so the class proc can already use the calls
  // that look it up in windows_.
  windows_[w] = {spec.class_name, width, height};
  cls->second(w, {OverlayMessageKind::create});
  return w;
}

void X11OverlaySurface::show(WindowId window) {
  if (auto* w = ours(window)) {
    // viewable is set only by the MapNotify that dispatch_messages reads later, so the first paint
    // waits for the map to land.
    XMapRaised(conn_.display(), static_cast<Window>(window));
    w->shown = true;
    watch_stacking();
    XFlush(conn_.display());
  }
}

void X11OverlaySurface::hide(WindowId window) {
  if (auto* w = ours(window); w && w->shown) {
    XUnmapWindow(conn_.display(), static_cast<Window>(window));
    w->shown = false;
    // Cleared at once, not on UnmapNotify, so no paint goes to a window on its way off screen.
    w->viewable = false;
    watch_stacking();
    XFlush(conn_.display());
  }
}

void X11OverlaySurface::update(WindowId window) {
  if (auto* w = ours(window); w && w->invalid && w->viewable) paint(window);
}

void X11OverlaySurface::set_alpha(WindowId window, std::uint8_t alpha) {
  if (!ours(window)) return;
  // The opacity hint compositors read: 0xFFFFFFFF is opaque.
  long value = static_cast<long>(0x01010101UL * alpha);
  XChangeProperty(conn_.display(), static_cast<Window>(window), conn_.atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  XFlush(conn_.display());
}

void X11OverlaySurface::set_position(WindowId window, const Rect& rect) {
  auto* w = ours(window);
  if (!w) return;
  // The new size is stored now, so a paint before the ConfigureNotify arrives already uses it.
  w->width = std::max(1, rect.right - rect.left);
  w->height = std::max(1, rect.bottom - rect.top);
  XMoveResizeWindow(conn_.display(), static_cast<Window>(window), rect.left, rect.top, static_cast<unsigned>(w->width),
                    static_cast<unsigned>(w->height));
  XRaiseWindow(conn_.display(), static_cast<Window>(window));
  XFlush(conn_.display());
}

void X11OverlaySurface::invalidate(WindowId window) {
  if (auto* w = ours(window)) w->invalid = true;
}

void X11OverlaySurface::dispatch_messages(WindowId window) {
  conn_.ensure();  // notices a lost connection
  // A window lost with the connection gets its destroy message once, on the first dispatch for it;
  // after that it is in neither lost_ nor windows_.
  if (auto it = std::find(lost_.begin(), lost_.end(), window); it != lost_.end()) {
    lost_.erase(it);
    destroyed(window);
    return;
  }
  Display* d = conn_.display();
  if (!d) return;
  std::vector<WindowId> gone;
  // alive() is checked before each read because an I/O error inside an Xlib call marks the display
  // lost.
  while (conn_.alive() && XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    // Root events arrive only while watch_stacking has selected SubstructureNotify on it.
    if (e.xany.window == conn_.root()) {
      note_restacking(e);
      continue;
    }
    auto it = windows_.find(e.xany.window);
    if (it == windows_.end()) continue;
    switch (e.type) {
      case Expose:
        it->second.invalid = true;
        break;
      case MapNotify:
        it->second.viewable = true;
        break;
      case UnmapNotify:
        it->second.viewable = false;
        break;
      case ConfigureNotify:
        it->second.width = e.xconfigure.width;
        it->second.height = e.xconfigure.height;
        break;
      case DestroyNotify:
        // Only notices about the window itself count; destroyed windows are handled after the
        // queue is drained.
        if (e.xdestroywindow.window == e.xany.window) gone.push_back(e.xdestroywindow.window);
        break;
      default:
        break;
    }
  }
  for (WindowId w : gone) destroyed(w);
  // However many restack events came in, ours are raised once per dispatch.
  if (restacked_) keep_on_top();
  if (auto* w = ours(window); w && w->invalid && w->viewable) paint(window);
}

FontId X11OverlaySurface::create_font(const FontSpec& spec) {
  // Ids count up and are never reused, so a deleted font's id finds nothing in select_font.
  const FontId id = next_font_++;
  fonts_[id] = make_font_description(spec);
  return id;
}

void X11OverlaySurface::delete_font(FontId font) {
  if (auto it = fonts_.find(font); it != fonts_.end()) {
    pango_font_description_free(it->second);
    fonts_.erase(it);
  }
}

// A shown window of ours stays above every window of other programs, as a topmost window
// does; override-redirect has no such layer, so the root's children are watched while one is
// shown and ours is put back on top when another came above it.
void X11OverlaySurface::watch_stacking() {
  const bool any_shown = std::any_of(windows_.begin(), windows_.end(), [](auto& w) { return w.second.shown; });
  // Nothing is sent when the selection already matches, so repeated shows and hides cost no
  // request.
  if (any_shown == watching_root_ || !conn_.display()) return;
  XSelectInput(conn_.display(), conn_.root(), any_shown ? SubstructureNotifyMask : NoEventMask);
  watching_root_ = any_shown;
  restacked_ = false;
}

void X11OverlaySurface::note_restacking(const XEvent& e) {
  Window subject = None;
  if (e.type == MapNotify) subject = e.xmap.window;
  if (e.type == ConfigureNotify) subject = e.xconfigure.window;
  if (e.type == CirculateNotify) subject = e.xcirculate.window;
  // Events about our own windows, our own raises among them, do not count, or keep_on_top would
  // set off itself again on each dispatch.
  if (subject != None && windows_.count(subject) == 0) restacked_ = true;
}

// Puts each shown window of ours just above the highest other window that is above it. Other
// programs' popups (override-redirect: menus, tooltips) stay where they are, as one topmost
// window above another would.
void X11OverlaySurface::keep_on_top() {
  restacked_ = false;
  Display* d = conn_.display();
  Window root_return = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, conn_.root(), &root_return, &parent, &children, &count) || !children) return;
  const std::vector<Window> order(children, children + count);  // bottom to top
  XFree(children);
  for (auto& [id, info] : windows_) {
    if (!info.shown) continue;
    const auto self = std::find(order.begin(), order.end(), id);
    if (self == order.end()) continue;
    // Walks down from the top and stops just above ours; the first viewable, non-override-redirect
    // window of another program gets ours put just above it. With order A, ours, B, C and C a
    // menu, C is skipped and ours goes above B.
    for (auto it = order.end(); it != self + 1;) {
      --it;
      XWindowAttributes a;
      // Windows gone since the query fail XGetWindowAttributes and are skipped.
      if (windows_.count(*it) || !XGetWindowAttributes(d, *it, &a)) continue;
      if (a.map_state != IsViewable || a.override_redirect) continue;
      XWindowChanges changes{};
      changes.sibling = *it;
      changes.stack_mode = Above;
      XConfigureWindow(d, id, CWSibling | CWStackMode, &changes);
      break;
    }
  }
  XFlush(d);
}

X11OverlaySurface::OwnWindow* X11OverlaySurface::ours(WindowId window) {
  // After a loss no window counts as ours, so no call reaches the lost display.
  if (!conn_.alive()) return nullptr;
  auto it = windows_.find(static_cast<Window>(window));
  return it == windows_.end() ? nullptr : &it->second;
}

void X11OverlaySurface::destroyed(WindowId window) {
  std::string class_name;
  if (auto it = windows_.find(static_cast<Window>(window)); it != windows_.end()) {
    class_name = it->second.class_name;
    windows_.erase(it);
    watch_stacking();
  } else {
    // A window found in neither map gets an empty class name, which matches no class, so no
    // message goes out.
    class_name = lost_class_name(window);
  }
  if (auto cls = classes_.find(class_name); cls != classes_.end()) cls->second(window, {OverlayMessageKind::destroy});
}

std::string X11OverlaySurface::lost_class_name(WindowId window) {
  auto it = lost_classes_.find(window);
  if (it == lost_classes_.end()) return {};
  std::string name = it->second;
  lost_classes_.erase(it);
  return name;
}

void X11OverlaySurface::paint(WindowId window) {
  auto* w = ours(window);
  if (!w) return;
  // Cleared before the class lookup, so a window whose class is unknown is not tried again on
  // every dispatch.
  w->invalid = false;
  auto cls = classes_.find(w->class_name);
  if (cls == classes_.end()) return;
  Display* d = conn_.display();
  const int screen = DefaultScreen(d);
  cairo_surface_t* surface =
      cairo_xlib_surface_create(d, static_cast<Window>(window), DefaultVisual(d, screen), w->width, w->height);
  cairo_t* cr = cairo_create(surface);
  cairo_push_group(cr);  // drawn whole off screen, then shown in one step: no flicker
  {
    // The canvas, and with it its pango layout, is gone before the group is popped and painted.
    CairoCanvas canvas(cr, w->width, w->height, fonts_, default_font_);
    cls->second(window, {OverlayMessageKind::paint, &canvas});
  }
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (conn_.display()) XFlush(conn_.display());
}

}  // namespace platform::desktop
