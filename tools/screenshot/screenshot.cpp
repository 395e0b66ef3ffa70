// Saves the X screen (DISPLAY), or one window of it, as a PNG:
//   screenshot OUTPUT.png [--window ID] [--wait-rendered SECONDS] [--settle SECONDS]
//                         [--drawn X,Y,W,H]... [--changed-from EARLIER.png]
// Without --wait-rendered it takes the picture at once. With it, it takes pictures until one
// shows more than a blank fill and has stayed unchanged for --settle seconds (default 1): a page
// that draws in parts (scripts, replies, images) is pictured once it has finished, not at its
// first layout. Each --drawn area of the window must show more than a blank fill too (a part the
// caller knows comes last). With --changed-from the content must have moved up from the earlier
// picture's, so that a page asked to scroll down is pictured scrolled, not merely redrawn in place.
// When that has not happened within SECONDS it leaves no file at OUTPUT (an older one is removed),
// says what was missing, keeps its last frame as OUTPUT's name with ".rejected.png" and exits
// with code 3.
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "picture_checks.h"

namespace {

using Clock = std::chrono::steady_clock;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Below this many colours a picture or an area holds only a fill (a blank or half-drawn window
// has one or two).
constexpr int kDrawnColours = 16;

screenshot::Pixels pixels_of(cairo_surface_t* image) {
  cairo_surface_flush(image);
  return {cairo_image_surface_get_data(image), cairo_image_surface_get_stride(image),
          cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
}

std::optional<double> seconds_of(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0) || value > 86400) return std::nullopt;
  return value;
}

// OUTPUT.png's rejected frame: OUTPUT.rejected.png.
std::string rejected_name(std::string output) {
  if (output.size() > 4 && output.compare(output.size() - 4, 4, ".png") == 0) output.resize(output.size() - 4);
  return output + ".rejected.png";
}

struct Options {
  const char* output = nullptr;
  Window target = 0;
  double wait_seconds = 0;
  std::optional<double> settle_seconds;
  std::vector<screenshot::Rect> drawn;
  const char* earlier_name = nullptr;
};

// The options, or none after saying what is wrong.
std::optional<Options> read_options(int argc, char** argv) {
  Options o;
  o.output = argv[1];
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "screenshot: %s needs a value\n", argv[i]);
      return std::nullopt;
    }
    const char* value = argv[i + 1];
    if (std::strcmp(argv[i], "--window") == 0) {
      char* end = nullptr;
      o.target = static_cast<Window>(std::strtoul(value, &end, 0));
      if (end == value || *end != '\0' || o.target == 0) {
        std::fprintf(stderr, "screenshot: not a window id: %s\n", value);
        return std::nullopt;
      }
    } else if (std::strcmp(argv[i], "--wait-rendered") == 0 || std::strcmp(argv[i], "--settle") == 0) {
      const auto seconds = seconds_of(value);
      if (!seconds) {
        std::fprintf(stderr, "screenshot: %s takes seconds, not %s\n", argv[i], value);
        return std::nullopt;
      }
      if (std::strcmp(argv[i], "--wait-rendered") == 0)
        o.wait_seconds = *seconds;
      else
        o.settle_seconds = *seconds;
    } else if (std::strcmp(argv[i], "--drawn") == 0) {
      const auto area = screenshot::parse_rect(value);
      if (!area) {
        std::fprintf(stderr, "screenshot: --drawn takes X,Y,W,H, not %s\n", value);
        return std::nullopt;
      }
      o.drawn.push_back(*area);
    } else if (std::strcmp(argv[i], "--changed-from") == 0) {
      o.earlier_name = value;
    } else {
      std::fprintf(stderr, "screenshot: unknown option %s\n", argv[i]);
      return std::nullopt;
    }
  }
  if (o.wait_seconds <= 0 && (o.settle_seconds || !o.drawn.empty() || o.earlier_name)) {
    std::fprintf(stderr, "screenshot: --settle, --drawn and --changed-from need --wait-rendered SECONDS\n");
    return std::nullopt;
  }
  return o;
}

// What the picture still lacks, or an empty text when it is the one to keep.
std::string missing(cairo_surface_t* image, const Options& o, double settle, double unchanged,
                    cairo_surface_t* earlier, screenshot::Movement* movement) {
  const auto picture = pixels_of(image);
  if (screenshot::colours(picture, kDrawnColours) < kDrawnColours) return "shows nothing but a blank fill";
  for (const auto& a : o.drawn) {
    if (screenshot::colours(picture, a, kDrawnColours) < kDrawnColours) {
      char text[160];
      std::snprintf(text, sizeof text, "shows nothing but a blank fill in the area %d,%d,%d,%d", a.x, a.y, a.width,
                    a.height);
      return text;
    }
  }
  if (unchanged < settle) {
    char text[160];
    std::snprintf(text, sizeof text, "kept changing (unchanged for %.1f s at the end, %.1f s asked)", unchanged,
                  settle);
    return text;
  }
  if (earlier) {
    *movement = screenshot::vertical_movement(pixels_of(earlier), picture);
    if (!screenshot::scrolled_down(*movement)) {
      char text[240];
      std::snprintf(text, sizeof text,
                    "did not scroll down from %s (content in place: %d row pieces; moved: at most %d, by %d px)",
                    o.earlier_name, movement->still_pieces, movement->moved_pieces, movement->shift);
      return text;
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: screenshot OUTPUT.png [--window ID] [--wait-rendered SECONDS] [--settle SECONDS]\n"
                 "                  [--drawn X,Y,W,H]... [--changed-from EARLIER.png]\n");
    return 2;
  }
  const auto options = read_options(argc, argv);
  if (!options) return 2;
  const Options& o = *options;
  const double settle = o.settle_seconds.value_or(1.0);
  cairo_surface_t* earlier = nullptr;
  if (o.earlier_name) {
    earlier = cairo_image_surface_create_from_png(o.earlier_name);
    if (cairo_surface_status(earlier) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "screenshot: cannot read %s\n", o.earlier_name);
      return 2;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  const Window target = o.target ? o.target : RootWindow(display, DefaultScreen(display));
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, target, &attributes)) {
    std::fprintf(stderr, "screenshot: no such window\n");
    XCloseDisplay(display);
    return 1;
  }
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.wait_seconds));
  cairo_surface_t* image = nullptr;
  cairo_surface_t* previous = nullptr;
  auto unchanged_since = start;
  std::string lacking;
  screenshot::Movement movement;
  for (;;) {
    // A fresh source each time: cairo keeps what it read of a window it has read before.
    cairo_surface_t* source =
        cairo_xlib_surface_create(display, target, attributes.visual, attributes.width, attributes.height);
    cairo_surface_t* next = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    cairo_t* cr = cairo_create(next);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    const auto now = Clock::now();
    if (previous) cairo_surface_destroy(previous);
    previous = image;
    image = next;
    // The frame has been the same since the first look at it; any change starts the count again.
    if (!previous || !screenshot::same_pixels(pixels_of(image), pixels_of(previous))) unchanged_since = now;
    if (o.wait_seconds <= 0) break;
    lacking = missing(image, o, settle, std::chrono::duration<double>(now - unchanged_since).count(), earlier,
                      &movement);
    if (lacking.empty()) break;
    if (now >= deadline) break;
    usleep(100'000);
  }
  if (previous) cairo_surface_destroy(previous);
  if (earlier) cairo_surface_destroy(earlier);
  XCloseDisplay(display);
  if (!lacking.empty()) {
    const std::string rejected = rejected_name(o.output);
    std::remove(o.output);  // an older picture there would pass for this one
    cairo_surface_write_to_png(image, rejected.c_str());
    cairo_surface_destroy(image);
    std::fprintf(stderr, "screenshot: %s not taken: after %g s the window %s (its last frame: %s)\n", o.output,
                 o.wait_seconds, lacking.c_str(), rejected.c_str());
    return 3;
  }
  const cairo_status_t status = cairo_surface_write_to_png(image, o.output);
  cairo_surface_destroy(image);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "screenshot: %s\n", cairo_status_to_string(status));
    return 1;
  }
  if (o.earlier_name) std::printf("%s: scrolled down by %d px from %s\n", o.output, movement.shift, o.earlier_name);
  return 0;
}
