// A connection to the X server of the calling thread's own (GTK keeps its own on the main
// thread), with its atoms and the properties read and written through it. Every error of our
// connections is swallowed by our handler (other programs' windows go away at any moment), and
// a lost connection is dropped and opened anew later.
#pragma once
// Our headers first: Xlib defines Status, Bool and None as macros.
#include "platform/desktop.h"

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

// A property's bytes.
struct Property {
  Atom type = None;
  std::string bytes;
};

// A property of 32-bit items as the longs Xlib hands them over in.
std::vector<long> longs(const Property& p);

class X11Connection {
 public:
  // Prepares Xlib for threads and installs the error handlers; connects on the first ensure().
  explicit X11Connection(std::chrono::milliseconds retry_after);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Connected, or connected now; a lost connection is dropped first, and a new one is tried at
  // most once per `retry_after`.
  bool ensure();
  // Open and not lost: calls on the display may be made.
  bool alive();
  // Closes the connection, lost or not; nothing when there is none.
  void close();
  // Called just before the display closes, while alive() still tells whether it may be used.
  std::function<void()> before_close;

  Display* display() const { return display_; }
  Window root() const { return root_; }

  // The atom of `name`, asked of the server once per connection.
  Atom atom(const char* name);
  // At most `max_bytes` of a property; none when the window has no such property or is gone.
  std::optional<Property> read_property(Window w, Atom name, long max_bytes, Atom type = AnyPropertyType);
  void set_utf8(Window w, Atom property, const std::string& text);

 private:
  std::chrono::milliseconds retry_after_;
  bool tried_ = false;
  std::chrono::steady_clock::time_point last_try_;
  Display* display_ = nullptr;
  Window root_ = None;
  std::map<std::string, Atom> atoms_;
};

}  // namespace platform::desktop
