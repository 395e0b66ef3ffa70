// The overlay's X-server tests: the stand-in terminal as a child process, a connection of the
// test's own that looks at the screen as a user would, and passes of the watch driven one by one
// on a desktop connection of the test's own.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "overlay_fixture.h"
#include "platform/desktop.h"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace ostrel::overlay_testing {

using namespace std::chrono_literals;

// The stand-in terminal as a child process, fed commands line by line.
class StandIn {
 public:
  StandIn() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(STANDIN_EXE), nullptr};
    posix_spawn(&pid_, STANDIN_EXE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~StandIn() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (from_) fclose(from_);
  }
  // Runs a command and returns the X window it names.
  Window run(const std::string& command) {
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return None;
    char buffer[512];
    if (!fgets(buffer, sizeof buffer, from_)) return None;
    std::istringstream reply(buffer);
    std::string ok, name;
    unsigned long id = 0;
    reply >> ok >> name >> id;
    EXPECT_EQ(ok, "ok") << command << ": " << buffer;
    return static_cast<Window>(id);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

// A connection of the test's own, to look at the screen as a user would.
class Observer {
 public:
  Observer() : d_(XOpenDisplay(nullptr)) {}
  ~Observer() {
    if (d_) XCloseDisplay(d_);
  }
  Display* display() const { return d_; }

  Window focus() {
    Window w = None;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }
  // The viewable top-level window of our overlay class, if any.
  std::optional<Window> overlay() {
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    std::optional<Window> found;
    XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d_, children[i], &hint)) continue;
      const bool ours = std::string(hint.res_class) == "OrvikUnifiedOverlayClass";
      XFree(hint.res_name);
      XFree(hint.res_class);
      XWindowAttributes a;
      if (ours && XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }
  // The root's children, bottom to top.
  std::vector<Window> stacking() {
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n) && children) {
      out.assign(children, children + n);
      XFree(children);
    }
    return out;
  }
  // The root's child that holds `w`: the window itself, or a window manager's frame around it.
  Window top_level(Window w) {
    for (int depth = 0; depth < 16; ++depth) {
      Window root = None, parent = None, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return None;
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
    return None;
  }
  // Whether `upper` (or its frame) stacks above `lower` (or its frame).
  bool above(Window upper, Window lower) {
    const auto order = stacking();
    const auto u = std::find(order.begin(), order.end(), top_level(upper));
    const auto l = std::find(order.begin(), order.end(), top_level(lower));
    return u != order.end() && l != order.end() && u > l;
  }
  desk::Rect rect(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(d_, w, &a);
    return {a.x, a.y, a.x + a.width, a.y + a.height};
  }
  desk::Rgb pixel(int x, int y) {
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<std::uint8_t>(p >> 16 & 0xff), static_cast<std::uint8_t>(p >> 8 & 0xff),
            static_cast<std::uint8_t>(p & 0xff)};
  }
  std::string property_text(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return out;
  }
  Window property_window(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    Window out = None;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      if (items == 1) out = static_cast<Window>(*reinterpret_cast<long*>(data));
      XFree(data);
    }
    return out;
  }
  unsigned long property_cardinal(Window w, const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    unsigned long out = 0;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      if (items == 1) out = static_cast<unsigned long>(*reinterpret_cast<long*>(data)) & 0xffffffffUL;
      XFree(data);
    }
    return out;
  }

 private:
  Display* d_;
};

// The sample list database, written once for the test binary and copied by each test: these
// binaries unwind slowly at every allocation under the sanitizers, and a write derives the
// database key, seconds of allocations.
inline void copy_sample_database(const std::filesystem::path& to) {
  static testsupport::TempDir dir;
  static const std::filesystem::path written = [] {
    const auto db = dir / "client_lhb.db";
    db_testing::write_rows(db, sample_rows());
    return db;
  }();
  std::filesystem::copy_file(written, to);
}

class OverlayOnX11 : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::filesystem::path db = dir / "client_lhb.db";
  OverlayLookup lookup{[this] { return db.string(); }, [] { return platform::Result<std::string>(db_testing::kCode); }};
  OverlayFlagsState switches;
  OverlayWindowState state;
  std::unique_ptr<desk::DesktopConnection> desktop = desk::open_desktop(0ms);
  OverlayWatch watch{state, *desktop, *desktop, lookup, switches};
  StandIn standin;
  Observer observer;

  void SetUp() override {
    ASSERT_TRUE(observer.display()) << "no X display";
    copy_sample_database(db);
  }
  // Passes with the loop's pause, until `done` holds or the passes run out: the number of passes
  // it took, or most + 1.
  int passes_until(const std::function<bool()>& done, int most = 5) {
    for (int i = 1; i <= most; ++i) {
      overlay_pass(watch);
      std::this_thread::sleep_for(kOverlayPause);
      XSync(observer.display(), False);
      if (done()) return i;
    }
    return most + 1;
  }
  // The same until the overlay is viewable (or not).
  int passes_until(bool viewable, int most = 5) {
    return passes_until([&] { return observer.overlay().has_value() == viewable; }, most);
  }
};

// The tray host laid out as installed, with a list database and the machine code it is keyed by.
struct Installation {
  testsupport::TempDir dir;
  std::filesystem::path exe = dir / "ostrel";
  Installation() {
    std::filesystem::copy_file(OSTREL_EXE, exe);
    std::filesystem::create_directory(dir / "resources");
    testsupport::write_file(dir / "resources" / "config.ini",
                            std::string("[AUTH]\nmachine_code = ") + db_testing::kCode + "\n");
    copy_sample_database(dir / "resources" / "client_lhb.db");
  }
};

}  // namespace ostrel::overlay_testing
