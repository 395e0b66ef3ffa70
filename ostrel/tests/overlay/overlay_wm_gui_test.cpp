// The overlay under a real window manager (openbox) on the test's X server: the window in front
// comes from the manager, the panel is placed against the manager's frame, stays above the
// manager's windows, and a click on it reaches neither the manager nor the terminal; the same
// with the whole tray host.
#include <gmock/gmock.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "overlay_x11_fixture.h"

namespace ostrel {
namespace {

using namespace overlay_testing;

// Polls `done` until it holds or `deadline` has passed.
bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = 30s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Errors of the test's own requests about windows that may be gone (a manager's window after it
// ended) are routine: swallowed while the object lives, instead of ending the test program.
class QuietErrors {
 public:
  explicit QuietErrors(Display* d) : d_(d), previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  ~QuietErrors() {
    XSync(d_, False);
    XSetErrorHandler(previous_);
  }

 private:
  Display* d_;
  XErrorHandler previous_;
};

// openbox on the test's display, with the system's default configuration, for the life of the
// object; ready() once it manages windows.
class WindowManager {
 public:
  explicit WindowManager(Observer& observer) : observer_(observer) {
    // Its own folders: no configuration or cache of the user's reaches the test.
    const std::string config = "XDG_CONFIG_HOME=" + (home_ / "config").string();
    const std::string cache = "XDG_CACHE_HOME=" + (home_ / "cache").string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=") && !std::string_view(*e).starts_with("XDG_CACHE_HOME="))
        env.push_back(*e);
    env.push_back(const_cast<char*>(config.c_str()));
    env.push_back(const_cast<char*>(cache.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, env.data()) != 0) pid_ = -1;
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    // Its check window goes with it: the next test starts on a desktop without a manager.
    eventually([this] { return !supporting_window(); });
  }

  // Running and managing windows. It names its check window on the root early in its start, and
  // drops what was asked of it before its event loop runs (a window mapped then stays unmapped):
  // ready once it answers a request.
  bool ready() {
    return pid_ > 0 && eventually([this] { return supporting_window().has_value(); }) && caught_up();
  }

  // Returns once the manager has handled every event the server sent it before this call: it
  // answers a frame-extents request, which it reads after them, on a window of ours (asked again
  // until it answers, for a manager that is still starting).
  bool caught_up() {
    Display* d = observer_.display();
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = probe;
    e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    int asked = 0;
    const bool answered = eventually([&] {
      if (asked++ % 10 == 0) {
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d, False);
      }
      return !observer_.property_text(probe, "_NET_FRAME_EXTENTS").empty();
    });
    XDestroyWindow(d, probe);
    XSync(d, False);
    return answered;
  }

 private:
  // The live window the manager names on the root, as a manager that runs does.
  std::optional<Window> supporting_window() {
    Display* d = observer_.display();
    QuietErrors quiet(d);
    const Window check = observer_.property_window(DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK");
    XWindowAttributes a;
    if (check == None || !XGetWindowAttributes(d, check, &a)) return std::nullopt;
    return check;
  }

  Observer& observer_;
  testsupport::TempDir home_;
  pid_t pid_ = -1;
};

class OverlayUnderAWindowManager : public OverlayOnX11 {
 protected:
  WindowManager manager{observer};

  void SetUp() override {
    OverlayOnX11::SetUp();
    ASSERT_TRUE(manager.ready()) << "openbox did not start";
  }
  Window active() { return observer.property_window(DefaultRootWindow(observer.display()), "_NET_ACTIVE_WINDOW"); }
  // Brings a stand-in window to the front and waits until the manager says it is.
  void activate(const std::string& name, Window w) {
    standin.run("focus " + name);
    ASSERT_TRUE(eventually([&] { return active() == w; })) << name << " not made active";
  }
  // The outer rectangle of the manager's frame around `w`.
  desk::Rect frame_rect(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(observer.display(), observer.top_level(w), &a);
    return {a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width};
  }
};

TEST_F(OverlayUnderAWindowManager, FollowsTheActiveWindowAndItsFrame) {
  const Window chart = standin.run("create chart TdxW_MainFrame_Class 100 200 800 500 [分析图表-示例股份]");
  activate("chart", chart);
  ASSERT_NE(observer.top_level(chart), chart) << "the manager did not frame the chart";
  ASSERT_FALSE(observer.property_text(chart, "_NET_FRAME_EXTENTS").empty());
  EXPECT_EQ(desktop->foreground_window(), chart);
  ASSERT_LE(passes_until(true), 2);
  const Window panel = *observer.overlay();
  // Inside the bottom of the frame, which belongs to the window.
  const desk::Rect frame = frame_rect(chart);
  EXPECT_EQ(observer.rect(panel), (desk::Rect{frame.left + 6, frame.bottom - 320, frame.left + 656, frame.bottom}));

  // Another window made active hides it; the chart made active again shows it.
  const Window editor = standin.run("create editor Plain 300 300 400 300 editor");
  activate("editor", editor);
  EXPECT_EQ(passes_until(false), 1);
  activate("chart", chart);
  EXPECT_LE(passes_until(true), 2);

  // A window the manager stacks over the panel without activating it: the panel goes back above.
  XRaiseWindow(observer.display(), editor);
  XSync(observer.display(), False);
  ASSERT_TRUE(eventually([&] { return observer.above(editor, chart); })) << "the manager did not raise the editor";
  EXPECT_LE(passes_until([&] { return observer.above(panel, editor); }), 3);
  EXPECT_EQ(active(), chart);
  EXPECT_TRUE(observer.overlay());
}

TEST_F(OverlayUnderAWindowManager, AClickOnThePanelChangesNothing) {
  const Window chart = standin.run("create chart TdxW_MainFrame_Class 100 200 800 500 [分析图表-示例股份]");
  const Window root = DefaultRootWindow(observer.display());
  const unsigned long first_desktop = observer.property_cardinal(root, "_NET_CURRENT_DESKTOP");
  const auto click = [](int x, int y, const char* button) {
    const auto done = testsupport::run_command(
        {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", button});
    EXPECT_EQ(done.exit_code, 0) << done.err;
  };
  const auto shown = [&] {
    std::set<Window> out;
    for (Window w : observer.stacking()) {
      XWindowAttributes a;
      if (XGetWindowAttributes(observer.display(), w, &a) && a.map_state == IsViewable) out.insert(w);
    }
    return out;
  };

  // Left, middle and right button, and the wheel both ways: on the desktop each means something
  // to the manager (focus, its menus, another virtual desktop).
  for (const char* button : {"1", "2", "3", "4", "5"}) {
    SCOPED_TRACE(std::string("button ") + button);
    // A click on the bare desktop first, as a user makes now and then: openbox takes a click that
    // reached the root through another window when it handled the last press of that button.
    click(1300, 1050, button);
    ASSERT_TRUE(manager.caught_up());
    // Then everything back: no menu, the first virtual desktop, the chart in front with the panel.
    ASSERT_EQ(testsupport::run_command({"xdotool", "key", "Escape"}).exit_code, 0);
    ASSERT_EQ(testsupport::run_command({"xdotool", "set_desktop", std::to_string(first_desktop)}).exit_code, 0);
    ASSERT_TRUE(eventually([&] { return observer.property_cardinal(root, "_NET_CURRENT_DESKTOP") == first_desktop; }));
    activate("chart", chart);
    ASSERT_LE(passes_until(true), 2);
    const Window panel = *observer.overlay();
    const desk::Rect at = observer.rect(panel);
    ASSERT_TRUE(manager.caught_up());
    const std::set<Window> before = shown();

    click(at.left + 300, at.top + 150, button);
    // Twice: the manager may answer a focus change of its own after the first.
    ASSERT_TRUE(manager.caught_up());
    ASSERT_TRUE(manager.caught_up());
    EXPECT_EQ(active(), chart);
    EXPECT_EQ(observer.property_cardinal(root, "_NET_CURRENT_DESKTOP"), first_desktop);
    // No menu of the manager's. (Its note of a desktop switch may still be going from before.)
    std::vector<Window> appeared;
    std::ranges::set_difference(shown(), before, std::back_inserter(appeared));
    EXPECT_THAT(appeared, ::testing::IsEmpty());
    overlay_pass(watch);
    XSync(observer.display(), False);
    EXPECT_EQ(observer.overlay(), panel);
    EXPECT_EQ(desktop->foreground_window(), chart);
    // The terminal still has the keyboard.
    EXPECT_EQ(observer.top_level(observer.focus()), observer.top_level(chart));
  }
}

TEST_F(OverlayUnderAWindowManager, TheTrayHostFollowsTheTerminalAndIgnoresClicksOnThePanel) {
  Installation installation;
  testsupport::BackgroundProcess host({installation.exe.string()}, {.timeout_seconds = 120});
  const Window chart = standin.run("create chart TdxW_MainFrame_Class 200 150 800 600 [分析图表-另一股份]");
  // The manager gives the settings window the focus when it opens: bring the chart back until
  // the panel shows.
  std::optional<Window> panel;
  for (int i = 0; i < 10 && !panel; ++i) {
    activate("chart", chart);
    if (eventually([&] { return observer.overlay().has_value() || active() != chart; }, 10s) && active() == chart)
      panel = observer.overlay();
  }
  ASSERT_TRUE(panel);
  const desk::Rect frame = frame_rect(chart);
  const desk::Rect at = observer.rect(*panel);
  EXPECT_EQ(at, (desk::Rect{frame.left + 6, frame.bottom - 320, frame.left + 656, frame.bottom}));

  // A click on the desktop first, then on the panel (see above).
  ASSERT_EQ(testsupport::run_command({"xdotool", "mousemove", "1300", "1050", "click", "1"}).exit_code, 0);
  ASSERT_TRUE(manager.caught_up());
  activate("chart", chart);
  ASSERT_TRUE(eventually([&] { return observer.overlay() == panel; }));
  ASSERT_EQ(testsupport::run_command({"xdotool", "mousemove", std::to_string(at.left + 300),
                                      std::to_string(at.top + 150), "click", "1"})
                .exit_code,
            0);
  ASSERT_TRUE(manager.caught_up());
  ASSERT_TRUE(manager.caught_up());
  EXPECT_EQ(active(), chart);
  EXPECT_EQ(observer.overlay(), panel);
  EXPECT_FALSE(host.poll_exit());
}

}  // namespace
}  // namespace ostrel
