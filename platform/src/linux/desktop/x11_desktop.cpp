// The desktop on X11 through Xlib, on a connection of the calling thread's own (GTK keeps its
// own on the main thread). Other programs' windows go away at any moment: every error of this
// connection is swallowed by our handler, and a lost connection is dropped and opened anew later.

// Our headers first: Xlib defines Status, Bool and None as macros.
#include "cairo_canvas.h"
#include "platform/desktop.h"
#include "platform/text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform::desktop {

namespace {

// Connections of ours: their errors are routine and must not reach the handlers of the other
// connections in the process (GTK's ends the process on any error it did not expect).
struct ErrorRegistry {
  std::mutex mutex;
  std::set<Display*> ours;
  std::set<Display*> lost;
  XErrorHandler previous = nullptr;
  XIOErrorHandler previous_io = nullptr;
};

ErrorRegistry& registry() {
  static ErrorRegistry& r = *new ErrorRegistry;  // never destroyed: the overlay thread outlives exit()
  return r;
}

bool is_ours(Display* d) {
  std::lock_guard lock(registry().mutex);
  return registry().ours.count(d) > 0;
}

int on_error(Display* d, XErrorEvent* e) {
  if (is_ours(d)) return 0;
  XErrorHandler previous;
  {
    std::lock_guard lock(registry().mutex);
    previous = registry().previous;
  }
  return previous ? previous(d, e) : 0;
}

int on_io_error(Display* d) {
  if (is_ours(d)) {
    std::lock_guard lock(registry().mutex);
    registry().lost.insert(d);
    return 0;  // the exit handler of the connection, which returns, comes next
  }
  XIOErrorHandler previous;
  {
    std::lock_guard lock(registry().mutex);
    previous = registry().previous_io;
  }
  return previous ? previous(d) : 0;
}

void on_io_error_exit(Display* d, void*) {
  std::lock_guard lock(registry().mutex);
  registry().lost.insert(d);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard lock(registry().mutex);
    registry().previous = XSetErrorHandler(on_error);
    registry().previous_io = XSetIOErrorHandler(on_io_error);
  });
}

// A property's bytes, at most `max_bytes` of them; none when the window has no such property
// or is gone.
struct Property {
  Atom type = None;
  std::string bytes;
};

std::optional<Property> read_property(Display* d, Window w, Atom name, long max_bytes, Atom type = AnyPropertyType) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, max_bytes / 4, False, type, &actual, &format, &items, &after, &data) !=
          Success ||
      actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p{actual, {}};
  if (data) {
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    p.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    XFree(data);
  }
  return p;
}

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

std::vector<long> longs(const Property& p) {
  std::vector<long> out(p.bytes.size() / sizeof(long));
  std::copy_n(p.bytes.data(), out.size() * sizeof(long), reinterpret_cast<char*>(out.data()));
  return out;
}

// Enough bytes for any 511 UTF-16 units (three bytes each at most) and a cut character.
constexpr long kTextBytes = 2048;

class X11Desktop final : public DesktopConnection {
 public:
  explicit X11Desktop(std::chrono::milliseconds retry_after) : retry_after_(retry_after) {
    prepare_desktop_threads();
    install_handlers();
    default_font_ = make_font_description({});
  }

  ~X11Desktop() override {
    drop_connection();
    for (auto& [id, desc] : fonts_) pango_font_description_free(desc);
    pango_font_description_free(default_font_);
  }

  bool connected() override { return ensure(); }

  // --- other programs' windows

  void enumerate_windows(const std::function<bool(WindowId)>& visit) override {
    if (!ensure()) return;
    std::vector<Window> list = top_level_windows();
    // Visitors ask for the window in front once per window: ask the server once per enumeration.
    foreground_during_enumeration_ = read_foreground();
    struct Reset {
      std::optional<WindowId>& cached;
      ~Reset() { cached.reset(); }
    } reset{foreground_during_enumeration_};
    for (Window w : list) {
      if (!visit(w) || !alive()) return;
    }
  }

  WindowId foreground_window() override {
    if (foreground_during_enumeration_) return *foreground_during_enumeration_;
    return read_foreground();
  }

  WindowId read_foreground() {
    if (!ensure()) return 0;
    if (window_manager_running()) {
      auto active = read_property(display_, root_, atom("_NET_ACTIVE_WINDOW"), 4, XA_WINDOW);
      if (!active) return 0;
      auto ids = longs(*active);
      return ids.empty() ? 0 : static_cast<WindowId>(ids[0]);
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root_) return 0;
    return top_level_of(focus);
  }

  bool is_visible(WindowId window) override {
    if (!ensure() || window == 0) return false;
    XWindowAttributes a;
    return XGetWindowAttributes(display_, static_cast<Window>(window), &a) && a.map_state == IsViewable;
  }

  std::string class_name(WindowId window) override {
    if (!ensure() || window == 0) return {};
    auto p = read_property(display_, static_cast<Window>(window), XA_WM_CLASS, kTextBytes, XA_STRING);
    if (!p) return {};
    // "instance\0class\0": the class is the second part.
    const auto nul = p->bytes.find('\0');
    if (nul == std::string::npos) return {};
    std::string_view cls = std::string_view(p->bytes).substr(nul + 1);
    cls = cls.substr(0, cls.find('\0'));
    const std::string text = check_utf8(cls) ? std::string(cls) : latin1_to_utf8(cls);
    return window_text(text, kClassNameUnits);
  }

  std::string title(WindowId window) override {
    if (!ensure() || window == 0) return {};
    const Window w = static_cast<Window>(window);
    if (auto p = read_property(display_, w, atom("_NET_WM_NAME"), kTextBytes, atom("UTF8_STRING")))
      return window_text(p->bytes, kTitleUnits);
    auto p = read_property(display_, w, XA_WM_NAME, kTextBytes);
    if (!p) return {};
    if (p->type == XA_STRING) return window_text(latin1_to_utf8(p->bytes), kTitleUnits);
    if (p->type == atom("UTF8_STRING")) return window_text(p->bytes, kTitleUnits);
    if (p->type == atom("COMPOUND_TEXT")) return window_text(compound_text(*p), kTitleUnits);
    return {};
  }

  std::optional<Rect> window_rect(WindowId window) override {
    if (!ensure() || window == 0) return std::nullopt;
    const Window w = static_cast<Window>(window);
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display_, w, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    Rect r{x - a.border_width, y - a.border_width, x + a.width + a.border_width, y + a.height + a.border_width};
    // A window manager's frame belongs to the window, as a Windows frame does.
    if (auto extents = read_property(display_, w, atom("_NET_FRAME_EXTENTS"), 16, XA_CARDINAL)) {
      auto e = longs(*extents);
      if (e.size() == 4) r = {r.left - int(e[0]), r.top - int(e[2]), r.right + int(e[1]), r.bottom + int(e[3])};
    }
    return r;
  }

  // --- our own overlay windows

  bool register_class(const OverlayClass& overlay_class) override {
    classes_[overlay_class.name] = overlay_class.proc;
    return true;
  }

  WindowId create_window(const OverlayWindowSpec& spec) override {
    auto cls = classes_.find(spec.class_name);
    if (cls == classes_.end() || !ensure()) return 0;
    const int width = std::max(1, spec.rect.right - spec.rect.left);
    const int height = std::max(1, spec.rect.bottom - spec.rect.top);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager frame, no focus on map
    attributes.background_pixmap = None;
    // Its own button events, dropped at the next dispatch: a click on it would otherwise pass on
    // to the root, where a window manager takes it for a click on the desktop (focus taken from
    // the window in front, a menu, another virtual desktop).
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask;
    const Window w = XCreateWindow(display_, root_, spec.rect.left, spec.rect.top, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
    XSync(display_, False);
    if (w == None || !alive()) return 0;

    XClassHint class_hint;
    std::string instance = "ostrel";
    class_hint.res_name = instance.data();
    std::string class_name = spec.class_name;
    class_hint.res_class = class_name.data();
    XSetClassHint(display_, w, &class_hint);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;  // never given the keyboard
    XSetWMHints(display_, w, &hints);
    set_utf8(w, atom("_NET_WM_NAME"), spec.title);
    set_utf8(w, XA_WM_NAME, spec.title);
    long type = static_cast<long>(atom("_NET_WM_WINDOW_TYPE_UTILITY"));
    XChangeProperty(display_, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    long states[] = {static_cast<long>(atom("_NET_WM_STATE_ABOVE")),
                     static_cast<long>(atom("_NET_WM_STATE_SKIP_TASKBAR"))};
    XChangeProperty(display_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 2);
    XSync(display_, False);

    windows_[w] = {spec.class_name, width, height};
    cls->second(w, {OverlayMessageKind::create});
    return w;
  }

  void show(WindowId window) override {
    if (auto* w = ours(window)) {
      XMapRaised(display_, static_cast<Window>(window));
      w->shown = true;
      watch_stacking();
      XFlush(display_);
    }
  }

  void hide(WindowId window) override {
    if (auto* w = ours(window); w && w->shown) {
      XUnmapWindow(display_, static_cast<Window>(window));
      w->shown = false;
      w->viewable = false;
      watch_stacking();
      XFlush(display_);
    }
  }

  void update(WindowId window) override {
    if (auto* w = ours(window); w && w->invalid && w->viewable) paint(window);
  }

  void set_alpha(WindowId window, std::uint8_t alpha) override {
    if (!ours(window)) return;
    // The opacity hint compositors read: 0xFFFFFFFF is opaque.
    long value = static_cast<long>(0x01010101UL * alpha);
    XChangeProperty(display_, static_cast<Window>(window), atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XFlush(display_);
  }

  void set_position(WindowId window, const Rect& rect) override {
    auto* w = ours(window);
    if (!w) return;
    w->width = std::max(1, rect.right - rect.left);
    w->height = std::max(1, rect.bottom - rect.top);
    XMoveResizeWindow(display_, static_cast<Window>(window), rect.left, rect.top, static_cast<unsigned>(w->width),
                      static_cast<unsigned>(w->height));
    XRaiseWindow(display_, static_cast<Window>(window));
    XFlush(display_);
  }

  void invalidate(WindowId window) override {
    if (auto* w = ours(window)) w->invalid = true;
  }

  void dispatch_messages(WindowId window) override {
    ensure();  // notices a lost connection
    if (auto it = std::find(lost_.begin(), lost_.end(), window); it != lost_.end()) {
      lost_.erase(it);
      destroyed(window);
      return;
    }
    if (!display_) return;
    std::vector<WindowId> gone;
    while (alive() && XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.xany.window == root_) {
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
          if (e.xdestroywindow.window == e.xany.window) gone.push_back(e.xdestroywindow.window);
          break;
        default:
          break;
      }
    }
    for (WindowId w : gone) destroyed(w);
    if (restacked_) keep_on_top();
    if (auto* w = ours(window); w && w->invalid && w->viewable) paint(window);
  }

  FontId create_font(const FontSpec& spec) override {
    const FontId id = next_font_++;
    fonts_[id] = make_font_description(spec);
    return id;
  }

  void delete_font(FontId font) override {
    if (auto it = fonts_.find(font); it != fonts_.end()) {
      pango_font_description_free(it->second);
      fonts_.erase(it);
    }
  }

 private:
  struct OwnWindow {
    std::string class_name;
    int width = 0, height = 0;
    bool shown = false;
    bool viewable = false;
    bool invalid = true;
  };

  // A shown window of ours stays above every window of other programs, as a topmost window
  // does; override-redirect has no such layer, so the root's children are watched while one is
  // shown and ours is put back on top when another came above it.
  void watch_stacking() {
    const bool any_shown = std::any_of(windows_.begin(), windows_.end(), [](auto& w) { return w.second.shown; });
    if (any_shown == watching_root_ || !display_) return;
    XSelectInput(display_, root_, any_shown ? SubstructureNotifyMask : NoEventMask);
    watching_root_ = any_shown;
    restacked_ = false;
  }

  void note_restacking(const XEvent& e) {
    Window subject = None;
    if (e.type == MapNotify) subject = e.xmap.window;
    if (e.type == ConfigureNotify) subject = e.xconfigure.window;
    if (e.type == CirculateNotify) subject = e.xcirculate.window;
    if (subject != None && windows_.count(subject) == 0) restacked_ = true;
  }

  // Puts each shown window of ours just above the highest other window that is above it. Other
  // programs' popups (override-redirect: menus, tooltips) stay where they are, as one topmost
  // window above another would.
  void keep_on_top() {
    restacked_ = false;
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &root_return, &parent, &children, &count) || !children) return;
    const std::vector<Window> order(children, children + count);  // bottom to top
    XFree(children);
    for (auto& [id, info] : windows_) {
      if (!info.shown) continue;
      const auto self = std::find(order.begin(), order.end(), id);
      if (self == order.end()) continue;
      for (auto it = order.end(); it != self + 1;) {
        --it;
        XWindowAttributes a;
        if (windows_.count(*it) || !XGetWindowAttributes(display_, *it, &a)) continue;
        if (a.map_state != IsViewable || a.override_redirect) continue;
        XWindowChanges changes{};
        changes.sibling = *it;
        changes.stack_mode = Above;
        XConfigureWindow(display_, id, CWSibling | CWStackMode, &changes);
        break;
      }
    }
    XFlush(display_);
  }

  bool alive() {
    if (!display_) return false;
    std::lock_guard lock(registry().mutex);
    return registry().lost.count(display_) == 0;
  }

  // Connected, or connected now; a lost connection is dropped first.
  bool ensure() {
    if (display_ && alive()) return true;
    if (display_) drop_connection();
    const auto now = std::chrono::steady_clock::now();
    if (tried_ && now - last_try_ < retry_after_) return false;
    tried_ = true;
    last_try_ = now;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    {
      std::lock_guard lock(registry().mutex);
      registry().ours.insert(d);
      registry().lost.erase(d);
    }
    XSetIOErrorExitHandler(d, on_io_error_exit, nullptr);
    display_ = d;
    root_ = DefaultRootWindow(d);
    atoms_.clear();
    return true;
  }

  void drop_connection() {
    if (!display_) return;
    for (auto& [w, info] : windows_) {
      lost_.push_back(w);
      lost_classes_[w] = info.class_name;
    }
    windows_.clear();
    // No more of the root's events: the close throws away those already sent, but Xlib never
    // frees any that arrive during its own last round trips.
    if (watching_root_ && alive()) XSelectInput(display_, root_, NoEventMask);
    watching_root_ = false;
    restacked_ = false;
    // Closing a lost connection frees it without a word to the server (its I/O error flag is
    // set); any error on the way still reaches our handlers, so it leaves the registry after.
    XCloseDisplay(display_);
    {
      std::lock_guard lock(registry().mutex);
      registry().ours.erase(display_);
      registry().lost.erase(display_);
    }
    display_ = nullptr;
  }

  Atom atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const Atom a = XInternAtom(display_, name, False);
    atoms_[name] = a;
    return a;
  }

  bool window_manager_running() {
    auto check = read_property(display_, root_, atom("_NET_SUPPORTING_WM_CHECK"), 4, XA_WINDOW);
    if (!check) return false;
    auto ids = longs(*check);
    if (ids.empty() || ids[0] == 0) return false;
    XWindowAttributes a;  // a stale property of a window manager that has gone names no window
    return XGetWindowAttributes(display_, static_cast<Window>(ids[0]), &a) != 0;
  }

  // Front to back.
  std::vector<Window> top_level_windows() {
    std::vector<Window> out;
    if (window_manager_running()) {
      if (auto list = read_property(display_, root_, atom("_NET_CLIENT_LIST_STACKING"), 1 << 16, XA_WINDOW)) {
        for (long id : longs(*list)) out.push_back(static_cast<Window>(id));
        std::reverse(out.begin(), out.end());
        return out;
      }
    }
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root_, &root_return, &parent, &children, &count) && children) {
      out.assign(children, children + count);
      XFree(children);
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  WindowId top_level_of(Window w) {
    for (int depth = 0; depth < 64; ++depth) {
      Window root_return = None, parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display_, w, &root_return, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root_ || parent == None) return w;
      w = parent;
    }
    return 0;
  }

  std::string compound_text(const Property& p) {
    XTextProperty text;
    text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(p.bytes.data()));
    text.encoding = p.type;
    text.format = 8;
    text.nitems = p.bytes.size();
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(display_, &text, &list, &count) >= Success && list) {
      if (count > 0 && list[0]) out = list[0];
      XFreeStringList(list);
    }
    return out;
  }

  void set_utf8(Window w, Atom property, const std::string& text) {
    XChangeProperty(display_, w, property, atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  }

  OwnWindow* ours(WindowId window) {
    if (!display_ || !alive()) return nullptr;
    auto it = windows_.find(static_cast<Window>(window));
    return it == windows_.end() ? nullptr : &it->second;
  }

  void destroyed(WindowId window) {
    std::string class_name;
    if (auto it = windows_.find(static_cast<Window>(window)); it != windows_.end()) {
      class_name = it->second.class_name;
      windows_.erase(it);
      watch_stacking();
    } else {
      class_name = lost_class_name(window);
    }
    if (auto cls = classes_.find(class_name); cls != classes_.end()) cls->second(window, {OverlayMessageKind::destroy});
  }

  std::string lost_class_name(WindowId window) {
    auto it = lost_classes_.find(window);
    if (it == lost_classes_.end()) return {};
    std::string name = it->second;
    lost_classes_.erase(it);
    return name;
  }

  void paint(WindowId window) {
    auto* w = ours(window);
    if (!w) return;
    w->invalid = false;
    auto cls = classes_.find(w->class_name);
    if (cls == classes_.end()) return;
    const int screen = DefaultScreen(display_);
    cairo_surface_t* surface = cairo_xlib_surface_create(display_, static_cast<Window>(window),
                                                         DefaultVisual(display_, screen), w->width, w->height);
    cairo_t* cr = cairo_create(surface);
    cairo_push_group(cr);  // drawn whole off screen, then shown in one step: no flicker
    {
      CairoCanvas canvas(cr, w->width, w->height, fonts_, default_font_);
      cls->second(window, {OverlayMessageKind::paint, &canvas});
    }
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (display_) XFlush(display_);
  }

  std::chrono::milliseconds retry_after_;
  std::optional<WindowId> foreground_during_enumeration_;
  bool tried_ = false;
  std::chrono::steady_clock::time_point last_try_;
  Display* display_ = nullptr;
  Window root_ = None;
  std::map<std::string, Atom> atoms_;
  std::map<std::string, OverlayProc> classes_;
  std::map<Window, OwnWindow> windows_;
  bool watching_root_ = false;  // the root's children are watched while a window of ours is shown
  bool restacked_ = false;      // another window was mapped or restacked since the last look
  std::vector<WindowId> lost_;
  std::map<WindowId, std::string> lost_classes_;
  std::map<FontId, PangoFontDescription*> fonts_;
  PangoFontDescription* default_font_ = nullptr;
  FontId next_font_ = 1;
};

}  // namespace

void prepare_desktop_threads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

std::unique_ptr<DesktopConnection> open_desktop(std::chrono::milliseconds retry_after) {
  return std::make_unique<X11Desktop>(retry_after);
}

}  // namespace platform::desktop
