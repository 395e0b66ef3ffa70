// The desktop as the overlay thread sees it: other programs' top-level windows (which one is in
// front, its class, title and place), one overlay window of our own that never takes the focus,
// and a canvas to paint it. Everything here belongs to the one thread that made the objects;
// tests use the in-memory fakes of testsupport/fake_desktop.h.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::desktop {

// A window of the desktop; 0 is no window.
using WindowId = std::uint64_t;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The longest class name and title read, in UTF-16 units: a longer text is cut there.
inline constexpr std::size_t kClassNameUnits = 255;
inline constexpr std::size_t kTitleUnits = 511;

// Window text as a Windows program reads it: `bytes` (UTF-8, possibly malformed) up to its
// first NUL, taken as UTF-16 and cut after `max_units` units, back to UTF-8. Malformed bytes
// and a surrogate left unpaired by the cut become U+FFFD.
std::string window_text(std::string_view bytes, std::size_t max_units);

// Other programs' windows. Texts come back cut as window_text does; a failure to read reads as
// the empty text, a window that is gone as invisible with no rectangle.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Calls `visit` for each top-level window, front to back, until it returns false.
  virtual void enumerate_windows(const std::function<bool(WindowId)>& visit) = 0;
  // The window that has the user's input; 0 when none does.
  virtual WindowId foreground_window() = 0;
  virtual bool is_visible(WindowId window) = 0;
  virtual std::string class_name(WindowId window) = 0;
  virtual std::string title(WindowId window) = 0;
  // The window's outer rectangle in screen coordinates; none when it cannot be read.
  virtual std::optional<Rect> window_rect(WindowId window) = 0;
};

// A font made by the surface, named by a number; 0 is none.
using FontId = std::uint32_t;

struct FontSpec {
  std::string face;       // the wished face; the nearest installed face with the glyphs stands in
  int pixel_height = 13;  // character height
  int weight = 400;       // 400 normal, 700 bold
};

// What a paint draws on: client coordinates, the origin at the window's top left. Rectangles
// include their left and top edges and exclude their right and bottom ones.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Texts in the font selected last (the surface's default font before that).
  virtual void select_font(FontId font) = 0;
  // A filled rectangle with rounded corners of an `ellipse_w` x `ellipse_h` ellipse, no outline.
  virtual void fill_round_rect(const Rect& rect, int ellipse_w, int ellipse_h, Rgb fill) = 0;
  // A filled rectangle with a one-pixel outline along its inner edge.
  virtual void rectangle(const Rect& rect, Rgb fill, Rgb outline) = 0;
  // A straight line of `width` pixels; the end point itself is not drawn.
  virtual void line(Point from, Point to, Rgb colour, int width) = 0;
  // UTF-8 text with its cell's top left at `at`, on a transparent background.
  virtual void text(Point at, std::string_view utf8, Rgb colour) = 0;
  virtual int text_width(std::string_view utf8) = 0;
};

// Messages the surface delivers to an overlay window's procedure.
enum class OverlayMessageKind { create, paint, destroy };

struct OverlayMessage {
  OverlayMessageKind kind = OverlayMessageKind::paint;
  Canvas* canvas = nullptr;  // paint only: valid during the call
};

using OverlayProc = std::function<void(WindowId window, const OverlayMessage& message)>;

struct OverlayClass {
  std::string name;  // e.g. "OrvikUnifiedOverlayClass"
  OverlayProc proc;  // receives every message of the class's windows
};

struct OverlayWindowSpec {
  std::string class_name;
  std::string title;
  Rect rect;  // initial place and size
};

// Our own popup windows: always on top, never activated (showing one never moves the focus,
// clicking one does nothing), no taskbar entry, no frame. Messages reach the class's procedure
// only from create_window (create, before it returns) and from dispatch_messages (paint after an
// exposure or an invalidation while shown; destroy when the window went away from outside).
class OverlaySurface {
 public:
  virtual ~OverlaySurface() = default;
  // Makes the class known; false when that failed. Windows of an unknown class cannot be made.
  virtual bool register_class(const OverlayClass& overlay_class) = 0;
  // A hidden window of a registered class; 0 when it cannot be made.
  virtual WindowId create_window(const OverlayWindowSpec& spec) = 0;
  virtual void show(WindowId window) = 0;  // shown above every other window, not activated
  virtual void hide(WindowId window) = 0;
  // Paints now if part of the window waits to be painted.
  virtual void update(WindowId window) = 0;
  virtual void set_alpha(WindowId window, std::uint8_t alpha) = 0;  // 255 opaque
  // Moves, sizes and raises in one step.
  virtual void set_position(WindowId window, const Rect& rect) = 0;
  // Marks the whole window to be painted at the next dispatch.
  virtual void invalidate(WindowId window) = 0;
  // Delivers every message waiting for the window, then returns. A shown window that another
  // program's window has come above since is put back above it here; other programs' popups
  // (menus, tooltips) stay above it, as one topmost window above another.
  virtual void dispatch_messages(WindowId window) = 0;
  virtual FontId create_font(const FontSpec& spec) = 0;  // 0 when it cannot be made
  virtual void delete_font(FontId font) = 0;
};

}  // namespace platform::desktop

namespace platform::desktop {

// The desktop of this machine on a connection of the calling thread's own, as both the window
// system and the overlay surface. Never fails: without a desktop, or after losing it, no window
// is in front, nothing can be made, and each call after a pause of `retry_after` tries to
// connect again; windows of a lost connection get their destroy message on the next dispatch.
class DesktopConnection : public WindowSystem, public OverlaySurface {
 public:
  virtual bool connected() = 0;
};
std::unique_ptr<DesktopConnection> open_desktop(std::chrono::milliseconds retry_after = std::chrono::seconds(2));

// Makes the window system's library safe for threads with a connection each. Call it before
// anything else in the process talks to the window system; later calls do nothing.
void prepare_desktop_threads();

}  // namespace platform::desktop
