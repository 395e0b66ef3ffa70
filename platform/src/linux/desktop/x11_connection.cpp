#include "x11_connection.h"

#include <algorithm>
#include <mutex>
#include <set>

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

}  // namespace

std::vector<long> longs(const Property& p) {
  std::vector<long> out(p.bytes.size() / sizeof(long));
  std::copy_n(p.bytes.data(), out.size() * sizeof(long), reinterpret_cast<char*>(out.data()));
  return out;
}

X11Connection::X11Connection(std::chrono::milliseconds retry_after) : retry_after_(retry_after) {
  prepare_desktop_threads();
  install_handlers();
}

X11Connection::~X11Connection() { close(); }

bool X11Connection::alive() {
  if (!display_) return false;
  std::lock_guard lock(registry().mutex);
  return registry().lost.count(display_) == 0;
}

bool X11Connection::ensure() {
  if (display_ && alive()) return true;
  if (display_) close();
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

void X11Connection::close() {
  if (!display_) return;
  if (before_close) before_close();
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

Atom X11Connection::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  const Atom a = XInternAtom(display_, name, False);
  atoms_[name] = a;
  return a;
}

std::optional<Property> X11Connection::read_property(Window w, Atom name, long max_bytes, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, w, name, 0, max_bytes / 4, False, type, &actual, &format, &items, &after, &data) !=
          Success ||
      actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p{actual, {}};
  if (data) {
    // Xlib hands 32-bit items over as longs.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    p.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    XFree(data);
  }
  return p;
}

void X11Connection::set_utf8(Window w, Atom property, const std::string& text) {
  XChangeProperty(display_, w, property, atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

void prepare_desktop_threads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

}  // namespace platform::desktop
