// The overlay on a real X server (Xvfb) with the stand-in terminal: the panel at its place
// without taking the focus, hidden by another window or a switch, painted fills probed pixel by
// pixel, windows destroyed under the enumeration, the display missing or lost and back.
#include <sys/stat.h>

#include "overlay_x11_fixture.h"

namespace ostrel {
namespace {

using namespace overlay_testing;
using namespace std::chrono_literals;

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

TEST_F(OverlayOnX11, TheShownPanelStaysAboveWindowsMappedOrRaisedAfterIt) {
  const Window chart = standin.run("create chart TdxW_MainFrame_Class 100 200 800 500 [分析图表-示例股份]");
  standin.run("focus chart");
  ASSERT_LE(passes_until(true), 2);
  const Window panel = *observer.overlay();
  // Without a window manager a new window maps on top of everything and leaves the focus alone.
  const Window later = standin.run("create later Plain 300 300 500 500 later");
  EXPECT_LE(passes_until([&] { return observer.above(panel, later); }), 3);
  EXPECT_EQ(observer.pixel(106 + 600, 380 + 60), (desk::Rgb{44, 44, 44})) << "the panel's fill over the window";
  // The chart itself brought forward again: raised over the panel, then under it again.
  XRaiseWindow(observer.display(), chart);
  XSync(observer.display(), False);
  EXPECT_LE(passes_until([&] { return observer.above(panel, chart); }), 3);
  EXPECT_EQ(observer.focus(), chart);
  EXPECT_EQ(desktop->foreground_window(), chart);
  EXPECT_EQ(observer.overlay(), panel);

  // Another program's popup (a menu) shown later stays over it, as one topmost window over another.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window popup = XCreateWindow(observer.display(), DefaultRootWindow(observer.display()), 200, 400, 200, 200, 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(observer.display(), popup);
  XSync(observer.display(), False);
  EXPECT_EQ(passes_until([&] { return !observer.above(popup, panel); }, 3), 4);
  XDestroyWindow(observer.display(), popup);
  XSync(observer.display(), False);
}

using HistoryDialogOnX11 = OverlayOnX11;

TEST_F(HistoryDialogOnX11, ShowsThePanelBelowIt) {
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

// Windows that go away under the watch: its own panel, or others' while it lists them.
using WindowsGoneOnX11 = OverlayOnX11;

TEST_F(WindowsGoneOnX11, AnOverlayDestroyedByAnotherProgramIsMadeAgain) {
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

TEST_F(WindowsGoneOnX11, WindowsDestroyedDuringTheEnumerationEndNothing) {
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
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0) {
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

// Focuses the chart until the panel shows: the settings window may take the focus while it opens.
std::optional<Window> focus_until_shown(StandIn& standin, Observer& observer) {
  std::optional<Window> overlay;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!overlay && std::chrono::steady_clock::now() < deadline) {
    standin.run("focus chart");
    std::this_thread::sleep_for(200ms);
    overlay = observer.overlay();
  }
  return overlay;
}

TEST(OverlayInTheTrayHost, StartsFirstAndFollowsTheTerminal) {
  Installation installation;
  Observer observer;
  ASSERT_TRUE(observer.display());

  testsupport::BackgroundProcess host({installation.exe.string()}, {.timeout_seconds = 120});
  EXPECT_EQ(host.first_line(), "veskline - 智能悬浮窗已启动 (v5 - EnumWindows)");
  StandIn standin;
  standin.run("create chart TdxW_MainFrame_Class 200 150 800 600 [分析图表-另一股份]");
  const std::optional<Window> overlay = focus_until_shown(standin, observer);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(observer.rect(*overlay), (desk::Rect{206, 430, 856, 750}));
  standin.run("destroy chart");
  bool hidden = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!hidden && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    hidden = !observer.overlay();
  }
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(host.poll_exit());
}

TEST(OverlayInTheTrayHost, ANamedPipeAtTheTagFileLeavesThePanelPainted) {
  Installation installation;
  // Nobody ever writes to it: reading it would hold the overlay thread at its first seat row.
  ASSERT_EQ(mkfifo((installation.dir / "resources" / "youzi_tag.ini").c_str(), 0600), 0);
  Observer observer;
  ASSERT_TRUE(observer.display());
  testsupport::BackgroundProcess host({installation.exe.string()}, {.timeout_seconds = 120});
  StandIn standin;
  standin.run("create chart TdxW_MainFrame_Class 200 150 800 600 [分析图表-另一股份]");
  ASSERT_TRUE(focus_until_shown(standin, observer));
  // The panel's own fill, away from any text; the chart's grey shows through a panel never painted.
  desk::Rgb seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (seen != desk::Rgb{44, 44, 44} && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    seen = observer.pixel(206 + 600, 430 + 60);
  }
  EXPECT_EQ(seen, (desk::Rgb{44, 44, 44}));
  EXPECT_FALSE(host.poll_exit());
}

}  // namespace
}  // namespace ostrel
