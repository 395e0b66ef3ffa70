// The overlay on a real X server (Xvfb) with the stand-in terminal: the panel at its place
// without taking the focus, hidden by another window or a switch, painted fills probed pixel by
// pixel, windows destroyed under the enumeration, the display missing or lost and back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "overlay_fixture.h"
#include "platform/desktop.h"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace ostrel {
namespace {

using namespace overlay_testing;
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
    db_testing::write_rows(db, sample_rows());
  }
  // Passes with the loop's pause, until the overlay is viewable (or not) or the passes run out.
  int passes_until(bool viewable, int most = 5) {
    for (int i = 1; i <= most; ++i) {
      overlay_pass(watch);
      std::this_thread::sleep_for(kOverlayPause);
      XSync(observer.display(), False);
      if (observer.overlay().has_value() == viewable) return i;
    }
    return most + 1;
  }
};

TEST_F(OverlayOnX11, AnalysisChartInFrontShowsThePanelInsideItsBottom) {
  const Window chart = standin.run("create chart TdxW_MainFrame_Class 100 200 800 500 通达信 [分析图表-示例股份]");
  standin.run("focus chart");
  EXPECT_LE(passes_until(true), 2);
  auto overlay = observer.overlay();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(observer.rect(*overlay), (desk::Rect{106, 380, 756, 700}));
  EXPECT_EQ(observer.focus(), chart);  // the stand-in keeps the focus
  EXPECT_EQ(observer.property_text(*overlay, "_NET_WM_NAME"), "LHB Overlay");
  EXPECT_EQ(observer.property_cardinal(*overlay, "_NET_WM_WINDOW_OPACITY"), 0xF0F0F0F0UL);
  XWindowAttributes a;
  XGetWindowAttributes(observer.display(), *overlay, &a);
  EXPECT_TRUE(a.override_redirect);
  XWMHints* hints = XGetWMHints(observer.display(), *overlay);
  ASSERT_TRUE(hints);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);

  // Painted at the next pass: probe the fills, away from any text.
  overlay_pass(watch);
  XSync(observer.display(), False);
  std::this_thread::sleep_for(100ms);
  struct Probe {
    std::string what;
    int x, y;
    desk::Rgb colour;
  };
  const Probe probes[] = {
      {"panel", 600, 60, {44, 44, 44}},
      {"panel's right edge", 645, 160, {44, 44, 44}},
      {"first row fill", 300, 67, {58, 58, 58}},
      {"second row fill", 300, 91, {50, 50, 50}},
      {"row border", 15, 100, {74, 74, 74}},
      {"column line", 375, 67, {74, 74, 74}},
      {"separator (red: a reason over three days)", 300, 193, {255, 92, 92}},
      {"separator's upper pixel row", 300, 192, {255, 92, 92}},
      {"sell table's first row", 300, 203, {58, 58, 58}},
  };
  for (const auto& p : probes) EXPECT_EQ(observer.pixel(106 + p.x, 380 + p.y), p.colour) << p.what;

  std::filesystem::create_directories(ARTIFACT_DIR);
  const auto shot =
      testsupport::run_command({SCREENSHOT_EXE, std::string(ARTIFACT_DIR) + "/overlay-analysis-chart.png"});
  EXPECT_EQ(shot.exit_code, 0) << shot.err;

  // Another window in front hides it.
  standin.run("create editor Plain 300 300 400 300 editor");
  standin.run("focus editor");
  EXPECT_EQ(passes_until(false), 1);
  standin.run("focus chart");
  EXPECT_LE(passes_until(true), 2);
  // The analysis switch off hides it within a pass.
  switches.store({false, true});
  EXPECT_EQ(passes_until(false), 1);
}

TEST_F(OverlayOnX11, HistoryDialogShowsThePanelBelowIt) {
  standin.run("create dialog #32770 150 100 600 300 " + history_title("示例股份(600001)", "2024年03月04日"));
  standin.run("focus dialog");
  EXPECT_LE(passes_until(true), 2);
  auto overlay = observer.overlay();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(observer.rect(*overlay), (desk::Rect{156, 400, 806, 720}));
  // A retitled dialog for a day without an entry hides it; unmapped, nothing is in front.
  standin.run("title dialog " + history_title("示例股份(600001)", "2024年03月01日"));
  EXPECT_EQ(passes_until(false), 1);
  standin.run("title dialog " + history_title("示例股份(600001)", "2024年03月05日"));
  EXPECT_LE(passes_until(true), 2);
  standin.run("unmap dialog");
  EXPECT_EQ(passes_until(false), 1);
}

TEST_F(OverlayOnX11, AnOverlayDestroyedByAnotherProgramIsMadeAgain) {
  standin.run("create chart TdxW_MainFrame_Class 100 200 800 500 [分析图表-示例股份]");
  standin.run("focus chart");
  ASSERT_LE(passes_until(true), 2);
  const auto first = observer.overlay();
  ASSERT_TRUE(first);
  XDestroyWindow(observer.display(), *first);
  XSync(observer.display(), False);
  overlay_pass(watch);  // the destroy arrives: the state forgets the window
  EXPECT_EQ(state.overlay_window, 0u);
  standin.run("title chart [分析图表-另一股份]");
  EXPECT_LE(passes_until(true), 2);
  const auto second = observer.overlay();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST_F(OverlayOnX11, WindowsDestroyedDuringTheEnumerationEndNothing) {
  standin.run("many 20");
  const Window chart = standin.run("create chart TdxW_MainFrame_Class 100 200 800 500 [分析图表-示例股份]");
  standin.run("focus chart");
  Display* killer = XOpenDisplay(nullptr);
  ASSERT_TRUE(killer);
  int visited = 0, read_after_destroy = 0;
  desktop->enumerate_windows([&](desk::WindowId w) {
    ++visited;
    if (w == 0 || w == DefaultRootWindow(killer)) return true;
    XDestroyWindow(killer, static_cast<Window>(w));
    XSync(killer, False);
    // Every read of a window that is gone fails quietly.
    EXPECT_FALSE(desktop->is_visible(w));
    EXPECT_EQ(desktop->class_name(w), "");
    EXPECT_EQ(desktop->title(w), "");
    EXPECT_FALSE(desktop->window_rect(w));
    ++read_after_destroy;
    return true;
  });
  XCloseDisplay(killer);
  EXPECT_GE(read_after_destroy, 21);
  EXPECT_GE(visited, read_after_destroy);
  EXPECT_TRUE(desktop->connected());
  overlay_pass(watch);  // the chart is gone: nothing in front
  EXPECT_FALSE(state.chart_found);
  (void)chart;
}

// A private X server on a given display number, to lose and get back.
class PrivateServer {
 public:
  explicit PrivateServer(int number) : name_(":" + std::to_string(number)) {
    // No reset when the last client leaves: a server resetting refuses connections for a moment.
    std::vector<std::string> args = {"Xvfb", name_, "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return;
    for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      if (Display* d = XOpenDisplay(name_.c_str())) {
        XCloseDisplay(d);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~PrivateServer() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

TEST(OverlayDisplay, NoDisplayThenALostOneThenBackAgain) {
  // A display number far from those xvfb-run (99 up) and -displayfd (0 up) hand out.
  int number = 500 + getpid() % 400;
  while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) ++number;
  testsupport::ScopedEnv display("DISPLAY", ":" + std::to_string(number));
  auto desktop = desk::open_desktop(0ms);
  // No server: nothing in front, nothing can be made.
  EXPECT_FALSE(desktop->connected());
  EXPECT_EQ(desktop->foreground_window(), 0u);
  int visited = 0;
  desktop->enumerate_windows([&](desk::WindowId) { return ++visited, true; });
  EXPECT_EQ(visited, 0);

  auto server = std::make_unique<PrivateServer>(number);
  ASSERT_TRUE(desktop->connected());
  int destroyed = 0;
  desktop->register_class({"OrvikUnifiedOverlayClass", [&](desk::WindowId, const desk::OverlayMessage& m) {
                             destroyed += m.kind == desk::OverlayMessageKind::destroy;
                           }});
  const auto window = desktop->create_window({"OrvikUnifiedOverlayClass", "LHB Overlay", {0, 0, 650, 320}});
  ASSERT_NE(window, 0u);
  desktop->show(window);

  // The server goes away: the process goes on, the window is reported destroyed.
  server->stop();
  desktop->enumerate_windows([&](desk::WindowId) { return true; });
  EXPECT_EQ(desktop->foreground_window(), 0u);
  EXPECT_FALSE(desktop->connected());
  desktop->dispatch_messages(window);
  EXPECT_EQ(destroyed, 1);

  // And comes back: a new connection, a new window.
  server = std::make_unique<PrivateServer>(number);
  EXPECT_TRUE(desktop->connected());
  EXPECT_NE(desktop->create_window({"OrvikUnifiedOverlayClass", "LHB Overlay", {0, 0, 650, 320}}), 0u);
}

TEST(OverlayInTheTrayHost, StartsFirstAndFollowsTheTerminal) {
  testsupport::TempDir dir;
  const auto exe = dir / "ostrel";
  std::filesystem::copy_file(OSTREL_EXE, exe);
  std::filesystem::create_directory(dir / "resources");
  testsupport::write_file(dir / "resources" / "config.ini",
                          std::string("[AUTH]\nmachine_code = ") + db_testing::kCode + "\n");
  db_testing::write_rows(dir / "resources" / "client_lhb.db", sample_rows());
  Observer observer;
  ASSERT_TRUE(observer.display());

  testsupport::BackgroundProcess host({exe.string()}, {.timeout_seconds = 120});
  EXPECT_EQ(host.first_line(), "veskline - 智能悬浮窗已启动 (v5 - EnumWindows)");
  StandIn standin;
  standin.run("create chart TdxW_MainFrame_Class 200 150 800 600 [分析图表-另一股份]");
  std::optional<Window> overlay;
  // The settings window may take the focus while it opens: give it back until the panel shows.
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!overlay && std::chrono::steady_clock::now() < deadline) {
    standin.run("focus chart");
    std::this_thread::sleep_for(200ms);
    overlay = observer.overlay();
  }
  ASSERT_TRUE(overlay);
  EXPECT_EQ(observer.rect(*overlay), (desk::Rect{206, 430, 856, 750}));
  standin.run("destroy chart");
  bool hidden = false;
  deadline = std::chrono::steady_clock::now() + 60s;
  while (!hidden && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    hidden = !observer.overlay();
  }
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(host.poll_exit());
}

}  // namespace
}  // namespace ostrel
