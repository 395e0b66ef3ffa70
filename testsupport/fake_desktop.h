// In-memory stand-ins for the desktop seams: a window list the test arranges, an overlay
// surface that logs every call and paints on a recording canvas.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop.h"

namespace testsupport {

namespace desk = platform::desktop;

// One window as a test arranges it; an id of 0 asks add to pick one.
struct FakeWindow {
  desk::WindowId id = 0;
  std::string class_name;
  std::string title;  // as the program set it; read back cut as a Windows program reads it
  bool visible = true;
  std::optional<desk::Rect> rect;
};

// Answers every query from windows. text_reads counts class-name and title reads, including reads
// of unknown ids, so a test can check how many reads were made.
class FakeWindowSystem final : public desk::WindowSystem {
 public:
  std::vector<FakeWindow> windows;  // front to back
  desk::WindowId foreground = 0;
  int text_reads = 0;  // class names and titles read

  FakeWindow& add(FakeWindow window) {
    // An id of 0 becomes 1000 plus the list's length before the push, so the third window added
    // gets 1002. The returned reference stays valid only until the next add.
    if (window.id == 0) window.id = 1000 + windows.size();
    windows.push_back(std::move(window));
    return windows.back();
  }
  FakeWindow* find(desk::WindowId id) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const FakeWindow& w) { return w.id == id; });
    return it == windows.end() ? nullptr : &*it;
  }

  void enumerate_windows(const std::function<bool(desk::WindowId)>& visit) override {
    // Ids are copied first so that visit may add windows without disturbing the iteration. A false
    // return from visit stops the walk.
    std::vector<desk::WindowId> ids;
    for (const auto& w : windows) ids.push_back(w.id);
    for (auto id : ids)
      if (!visit(id)) return;
  }
  desk::WindowId foreground_window() override { return foreground; }
  bool is_visible(desk::WindowId id) override {
    auto* w = find(id);
    return w && w->visible;
  }
  std::string class_name(desk::WindowId id) override {
    ++text_reads;
    auto* w = find(id);
    // Text is cut to the unit limit through window_text, as a real reader would see it. An unknown
    // id gives an empty string.
    return w ? desk::window_text(w->class_name, desk::kClassNameUnits) : std::string();
  }
  std::string title(desk::WindowId id) override {
    ++text_reads;
    auto* w = find(id);
    return w ? desk::window_text(w->title, desk::kTitleUnits) : std::string();
  }
  std::optional<desk::Rect> window_rect(desk::WindowId id) override {
    auto* w = find(id);
    // A known window may still have no rectangle, and then the result is nullopt, just as for an
    // unknown id.
    return w ? w->rect : std::nullopt;
  }
};

// One drawing call as the canvas received it.
struct PaintOp {
  // Which fields matter depends on kind. The defaulted == compares every field, so fields a kind
  // does not use must stay at their defaults.
  enum class Kind { select_font, round_rect, rectangle, line, text };
  Kind kind = Kind::text;
  desk::Rect rect;     // round_rect, rectangle
  desk::Point at, to;  // line: from, to; text: at
  desk::Rgb colour;    // the fill, the line's or the text's colour
  desk::Rgb outline;   // rectangle
  int size = 0;        // round_rect: the corner ellipse's width; line: its width
  std::string text;
  desk::FontId font = 0;
  friend bool operator==(const PaintOp&, const PaintOp&) = default;
};

// One readable line per operation, for failure messages. Each kind prints only the fields it uses.
inline std::string describe(const PaintOp& op) {
  auto rgb = [](desk::Rgb c) { return fmt::format("({},{},{})", c.r, c.g, c.b); };
  auto rect = [](desk::Rect r) { return fmt::format("[{},{}-{},{}]", r.left, r.top, r.right, r.bottom); };
  switch (op.kind) {
    case PaintOp::Kind::select_font:
      return fmt::format("font {}", op.font);
    case PaintOp::Kind::round_rect:
      return fmt::format("round_rect {} {} {}", rect(op.rect), op.size, rgb(op.colour));
    case PaintOp::Kind::rectangle:
      return fmt::format("rectangle {} {} {}", rect(op.rect), rgb(op.colour), rgb(op.outline));
    case PaintOp::Kind::line:
      return fmt::format("line {},{}->{},{} {} w{}", op.at.x, op.at.y, op.to.x, op.to.y, rgb(op.colour), op.size);
    case PaintOp::Kind::text:
      return fmt::format("text {},{} {} '{}'", op.at.x, op.at.y, rgb(op.colour), op.text);
  }
  return "?";
}

class RecordingCanvas final : public desk::Canvas {
 public:
  RecordingCanvas(int width, int height) : width_(width), height_(height) {}
  std::vector<PaintOp> ops;
  // Width of a text in pixels; by default 7 per character.
  std::map<std::string, int, std::less<>> widths;

  int width() const override { return width_; }
  int height() const override { return height_; }
  void select_font(desk::FontId font) override { ops.push_back({.kind = PaintOp::Kind::select_font, .font = font}); }
  // The ellipse height is not recorded; only its width goes into size.
  void fill_round_rect(const desk::Rect& rect, int ellipse_w, int, desk::Rgb fill) override {
    ops.push_back({.kind = PaintOp::Kind::round_rect, .rect = rect, .colour = fill, .size = ellipse_w});
  }
  void rectangle(const desk::Rect& rect, desk::Rgb fill, desk::Rgb outline) override {
    ops.push_back({.kind = PaintOp::Kind::rectangle, .rect = rect, .colour = fill, .outline = outline});
  }
  void line(desk::Point from, desk::Point to, desk::Rgb colour, int width) override {
    ops.push_back({.kind = PaintOp::Kind::line, .at = from, .to = to, .colour = colour, .size = width});
  }
  void text(desk::Point at, std::string_view utf8, desk::Rgb colour) override {
    ops.push_back({.kind = PaintOp::Kind::text, .at = at, .colour = colour, .text = std::string(utf8)});
  }
  // A text found in widths uses that width. Otherwise each UTF-8 code point counts 7 pixels, found
  // by counting bytes that are not continuation bytes (10xxxxxx). For example, "ab" is 14 and one
  // three-byte CJK character is 7.
  int text_width(std::string_view utf8) override {
    if (auto it = widths.find(utf8); it != widths.end()) return it->second;
    int characters = 0;
    for (unsigned char c : utf8) characters += (c & 0xC0) != 0x80;
    return 7 * characters;
  }

 private:
  int width_, height_;
};

// Logs every call in calls. A window exists only if its class was registered, and it paints only
// when it is visible and invalid. A destruction from outside is delivered at the next
// dispatch_messages.
class FakeOverlaySurface final : public desk::OverlaySurface {
 public:
  struct Window {
    std::string class_name, title;
    desk::Rect rect;
    bool visible = false;
    // A new window starts invalid, so its first update or dispatch after show paints it.
    bool invalid = true;
    bool destroy_pending = false;
    int alpha = 255;
  };
  std::vector<std::string> calls;  // every call, in order
  std::map<std::string, desk::OverlayProc> classes;
  std::map<desk::WindowId, Window> windows;
  std::vector<RecordingCanvas> paints;                  // one canvas per paint, in order
  std::map<std::string, int, std::less<>> text_widths;  // handed to each paint's canvas
  // Calls that fail are still logged before the failure, so count_calls includes them.
  int creations_to_fail = 0;                            // the next this many create_window calls fail
  bool registration_fails = false;

  bool register_class(const desk::OverlayClass& c) override {
    calls.push_back("register " + c.name);
    if (registration_fails) return false;
    classes[c.name] = c.proc;
    return true;
  }
  desk::WindowId create_window(const desk::OverlayWindowSpec& spec) override {
    calls.push_back(fmt::format("create {} '{}' {},{} {}x{}", spec.class_name, spec.title, spec.rect.left,
                                spec.rect.top, spec.rect.right - spec.rect.left, spec.rect.bottom - spec.rect.top));
    // The comma expression uses up one planned failure and returns 0.
    if (creations_to_fail > 0) return --creations_to_fail, 0;
    auto c = classes.find(spec.class_name);
    if (c == classes.end()) return 0;
    const desk::WindowId id = next_id_++;
    windows[id] = {spec.class_name, spec.title, spec.rect};
    // The create message reaches the class procedure before create_window returns the id.
    c->second(id, {desk::OverlayMessageKind::create});
    return id;
  }
  void show(desk::WindowId w) override {
    calls.push_back(fmt::format("show {}", w));
    if (auto* win = find(w)) win->visible = true;
  }
  void hide(desk::WindowId w) override {
    calls.push_back(fmt::format("hide {}", w));
    if (auto* win = find(w)) win->visible = false;
  }
  void update(desk::WindowId w) override {
    calls.push_back(fmt::format("update {}", w));
    paint_if_due(w);
  }
  void set_alpha(desk::WindowId w, std::uint8_t alpha) override {
    calls.push_back(fmt::format("alpha {} {}", w, alpha));
    if (auto* win = find(w)) win->alpha = alpha;
  }
  void set_position(desk::WindowId w, const desk::Rect& r) override {
    calls.push_back(fmt::format("position {} {},{} {}x{}", w, r.left, r.top, r.right - r.left, r.bottom - r.top));
    if (auto* win = find(w)) win->rect = r;
  }
  void invalidate(desk::WindowId w) override {
    calls.push_back(fmt::format("invalidate {}", w));
    if (auto* win = find(w)) win->invalid = true;
  }
  void dispatch_messages(desk::WindowId w) override {
    calls.push_back(fmt::format("dispatch {}", w));
    auto* win = find(w);
    if (!win) return;
    if (win->destroy_pending) {
      // The record is erased before the destroy message, so find returns null for this id inside
      // the procedure.
      auto proc = classes[win->class_name];
      windows.erase(w);
      proc(w, {desk::OverlayMessageKind::destroy});
      return;
    }
    paint_if_due(w);
  }
  desk::FontId create_font(const desk::FontSpec& spec) override {
    calls.push_back(fmt::format("font {} {} {}", spec.face, spec.pixel_height, spec.weight));
    // Font ids start at 1 and are never reused; delete_font only logs.
    return next_font_++;
  }
  void delete_font(desk::FontId font) override { calls.push_back(fmt::format("delete_font {}", font)); }

  // The window goes away as if another program had destroyed it.
  void destroy_from_outside(desk::WindowId w) {
    if (auto* win = find(w)) win->destroy_pending = true;
  }
  Window* find(desk::WindowId w) {
    auto it = windows.find(w);
    return it == windows.end() ? nullptr : &it->second;
  }
  // For example, count_calls("create ") counts every create_window call, successful or not.
  int count_calls(std::string_view prefix) const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }

 private:
  void paint_if_due(desk::WindowId w) {
    auto* win = find(w);
    if (!win || !win->visible || !win->invalid) return;
    // invalid is cleared before the procedure runs, so a paint that invalidates again is honoured
    // by the next update or dispatch.
    win->invalid = false;
    // Each paint gets a canvas sized from the window's rectangle, with the test's text widths
    // copied in.
    paints.emplace_back(win->rect.right - win->rect.left, win->rect.bottom - win->rect.top);
    paints.back().widths = text_widths;
    classes[win->class_name](w, {desk::OverlayMessageKind::paint, &paints.back()});
  }
  desk::WindowId next_id_ = 1;
  desk::FontId next_font_ = 1;
};

}  // namespace testsupport
