// The screenshot tool against windows of the test's own on an X server: a window that keeps
// changing for a while, one whose last part comes late, one that redraws in place when a scroll
// was expected, one that scrolls; and the pictures it must refuse at its deadline, leaving no file
// where the picture was asked for.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

#include <X11/Xlib.h>  // last: Xlib defines Status and None as macros
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 320, kHeight = 240;

// What the window shows: a colour for each pixel.
using Frame = std::function<std::uint32_t(int x, int y)>;

// Text-like lines of marks on white, 24 rows apart, each line different: what a page shows.
// `offset` is how far the page is scrolled down; `rows` how many of the page's rows are drawn.
Frame page(int offset = 0, int rows = 1 << 20) {
  return [offset, rows](int x, int y) -> std::uint32_t {
    const int row = y + offset;
    if (row >= rows || row % 24 < 4 || row % 24 >= 18 || x < 8 || x >= kWidth - 8) return 0xFFFFFF;
    std::uint32_t h = static_cast<std::uint32_t>(row) * 2654435761u ^ static_cast<std::uint32_t>(x / 3) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 7) < 3 ? (h >> 8) & 0x3F3F3Fu : 0xFFFFFF;
  };
}

// `base` with a block in the lower right corner: a message over the page, a counter's frame.
Frame with_block(Frame base, std::uint32_t colour) {
  return [base, colour](int x, int y) { return x >= 220 && x < 310 && y >= 200 && y < 230 ? colour : base(x, y); };
}

// A top-level window of the test's own, showing a frame as its background (the server repaints it
// without us).
class TestWindow {
 public:
  TestWindow() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    const int screen = DefaultScreen(d_);
    w_ = XCreateSimpleWindow(d_, RootWindow(d_, screen), 50, 50, kWidth, kHeight, 0, 0, 0xFFFFFF);
    XMapWindow(d_, w_);
    XSync(d_, False);
    for (auto end = Clock::now() + 10s; Clock::now() < end;) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, w_, &a) && a.map_state == IsViewable) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~TestWindow() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  Window id() const { return w_; }

  // Shows the frame; on the server when this returns.
  void show(const Frame& frame) {
    const int screen = DefaultScreen(d_);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels[static_cast<std::size_t>(y) * kWidth + x] = frame(x, y);
    XImage* image = XCreateImage(d_, DefaultVisual(d_, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), kWidth, kHeight, 32, 0);
    const Pixmap pixmap = XCreatePixmap(d_, w_, kWidth, kHeight, 24);
    GC gc = XCreateGC(d_, pixmap, 0, nullptr);
    XPutImage(d_, pixmap, gc, image, 0, 0, 0, 0, kWidth, kHeight);
    XSetWindowBackgroundPixmap(d_, w_, pixmap);
    XClearWindow(d_, w_);
    XFreeGC(d_, gc);
    XFreePixmap(d_, pixmap);
    image->data = nullptr;  // ours, not Xlib's to free
    XDestroyImage(image);
    XSync(d_, False);
  }

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
};

// The tool running in the background, its output in files.
class Shot {
 public:
  Shot(const fs::path& dir, const std::vector<std::string>& args) : out_(dir / "shot.out"), err_(dir / "shot.err") {
    std::vector<std::string> argv{SCREENSHOT_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, SCREENSHOT_EXE, &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Shot() {
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code once it has ended, calling `between` every 20 ms until then; none when it still
  // runs at `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit, const std::function<void()>& between = [] {}) {
    for (const auto end = Clock::now() + limit; !code_ && pid_ > 0;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (Clock::now() >= end) break;
      between();
      std::this_thread::sleep_for(20ms);
    }
    return code_;
  }
  std::string out() const { return testsupport::read_file(out_); }
  std::string err() const { return testsupport::read_file(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// How many pixels of the picture at `path` differ from the frame (-1: no such picture).
long differing_pixels(const fs::path& path, const Frame& frame) {
  if (!fs::exists(path)) return -1;
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  long differ = -1;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(image) == kWidth &&
      cairo_image_surface_get_height(image) == kHeight) {
    differ = 0;
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if ((reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xFFFFFFu) != frame(x, y)) ++differ;
  }
  cairo_surface_destroy(image);
  return differ;
}

class ScreenshotOnX11 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(window.ok()) << "no X server"; }
  std::vector<std::string> args(const fs::path& output, std::vector<std::string> more) const {
    std::vector<std::string> all{output.string(), "--window", std::to_string(window.id())};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  // A picture of what the window shows now, taken by the tool once it has settled.
  void take_earlier(const fs::path& path, const Frame& shown) {
    Shot shot(dir.path(), args(path, {"--wait-rendered", "60"}));
    ASSERT_EQ(shot.wait(90s), 0) << shot.err();
    ASSERT_EQ(differing_pixels(path, shown), 0);
  }

  testsupport::TempDir dir;
  TestWindow window;
};

// Long enough for a tool that takes the first picture that passes to have taken it and ended.
constexpr auto kChanceToEnd = 3s;

TEST_F(ScreenshotOnX11, WaitsUntilTheWindowHasStoppedChanging) {
  window.show(page());
  const fs::path output = dir / "settled.png";
  // A settle a hundred times the counter's period below: only a test starved that long would
  // leave a frame unchanged for it.
  Shot shot(dir.path(), args(output, {"--wait-rendered", "60", "--settle", "2"}));
  // A counter in the corner changes every 20 ms: no frame of it is the one to keep.
  std::uint32_t counter = 0;
  EXPECT_EQ(shot.wait(kChanceToEnd, [&] { window.show(with_block(page(), 0x102030 + ++counter)); }), std::nullopt)
      << "a picture was taken while the window was still changing:\n" << shot.err();
  const Frame last = with_block(page(), 0x00A000);
  window.show(last);
  ASSERT_EQ(shot.wait(60s), 0) << shot.err();
  EXPECT_EQ(differing_pixels(output, last), 0);
}

TEST_F(ScreenshotOnX11, WaitsForTheAreasNamedDrawn) {
  const int drawn_rows = 60;  // the page's top only; its body comes late
  window.show(page(0, drawn_rows));
  const fs::path output = dir / "drawn.png";
  Shot shot(dir.path(), args(output, {"--wait-rendered", "60", "--settle", "0.3", "--drawn", "0,120,320,100"}));
  EXPECT_EQ(shot.wait(kChanceToEnd), std::nullopt) << "a picture was taken before the body was drawn:\n"
                                                   << shot.err();
  window.show(page());
  ASSERT_EQ(shot.wait(60s), 0) << shot.err();
  EXPECT_EQ(differing_pixels(output, page()), 0);
}

TEST_F(ScreenshotOnX11, ChangedFromTakesTheScrolledPageNotARedrawInPlace) {
  window.show(page());
  const fs::path earlier = dir / "earlier.png";
  take_earlier(earlier, page());
  const fs::path output = dir / "scrolled.png";
  Shot shot(dir.path(), args(output, {"--wait-rendered", "60", "--changed-from", earlier.string()}));
  // First the page draws a message in place, as a page finishing its own drawing does.
  window.show(with_block(page(), 0x333333));
  EXPECT_EQ(shot.wait(kChanceToEnd), std::nullopt) << "a picture was taken of a page that did not scroll:\n"
                                                   << shot.err();
  // Then it scrolls down, the message staying where it is.
  const Frame scrolled = with_block(page(100), 0x333333);
  window.show(scrolled);
  ASSERT_EQ(shot.wait(60s), 0) << shot.err();
  EXPECT_EQ(differing_pixels(output, scrolled), 0);
  EXPECT_NE(shot.out().find("scrolled down by 100 px"), std::string::npos) << shot.out();
}

// Pictures that cannot be taken right within their time: the tool says what was missing, ends
// with code 3 and leaves no picture (nor an older one) where it was asked for, only the rejected
// frame beside it.
TEST_F(ScreenshotOnX11, RefusesAtItsDeadlineAndLeavesNoPicture) {
  struct Case {
    std::string what;
    Frame shown;
    std::vector<std::string> options;
    std::string says;
    bool keeps_changing = false;
  };
  const fs::path earlier = dir / "earlier.png";
  window.show(page(0, 60));
  take_earlier(earlier, page(0, 60));
  const Case cases[] = {
      {"a blank window", [](int, int) { return 0xFFFFFFu; }, {}, "shows nothing but a blank fill"},
      {"an area that never draws", page(0, 60), {"--drawn", "0,120,320,100"},
       "blank fill in the area 0,120,320,100"},
      {"a window that never stops changing", page(), {"--settle", "2"}, "kept changing", true},
      {"a page that drew the rest of itself in place but never scrolled", page(),
       {"--changed-from", earlier.string()}, "did not scroll down"},
      {"a page that scrolled up", page(0, 60), {"--changed-from", (dir / "lower.png").string()},
       "did not scroll down"},
  };
  window.show(page(30));
  take_earlier(dir / "lower.png", page(30));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window.show(c.shown);
    const fs::path output = dir / "refused.png";
    testsupport::write_file(output, "an older picture");
    fs::remove(dir / "refused.rejected.png");
    std::vector<std::string> options{"--wait-rendered", "4"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Shot shot(dir.path(), args(output, options));
    std::uint32_t counter = 0;
    const auto code = shot.wait(60s, [&] {
      if (c.keeps_changing) window.show(with_block(c.shown, 0x102030 + ++counter));
    });
    EXPECT_EQ(code, 3) << shot.err();
    EXPECT_NE(shot.err().find(c.says), std::string::npos) << shot.err();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(fs::exists(dir / "refused.rejected.png"));
  }
}

TEST_F(ScreenshotOnX11, RefusesOptionsItCannotHonour) {
  const std::vector<std::vector<std::string>> cases = {
      {"--settle", "2"},                                  // a settle with no time to wait
      {"--wait-rendered", "ten"},
      {"--wait-rendered", "5", "--drawn", "0,0,0,10"},
      {"--wait-rendered", "5", "--changed-from", (dir / "missing.png").string()},
      {"--wait-rendered"},
  };
  for (const auto& c : cases) {
    Shot shot(dir.path(), args(dir / "never.png", c));
    EXPECT_EQ(shot.wait(30s), 2) << c.front() << ": " << shot.err();
    EXPECT_FALSE(fs::exists(dir / "never.png"));
  }
}

}  // namespace
