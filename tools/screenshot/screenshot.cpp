// Saves the X screen (DISPLAY), or one window of it, as a PNG:
//   screenshot OUTPUT.png [--window ID] [--wait-rendered SECONDS] [--changed-from EARLIER.png]
// --wait-rendered takes pictures until the image holds more than a blank fill (a web view that
// has painted its page), giving up with exit code 3 after SECONDS. With --changed-from it also
// waits until the image differs from an earlier picture and has stopped changing (a scrolled
// page that has finished moving).
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Distinct colours of a picture, counted up to a small limit: a blank or half-drawn window has
// one or two.
int colours(cairo_surface_t* image, int limit) {
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  std::set<std::uint32_t> seen;
  for (int y = 0; y < height; y += 2) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; x += 2) {
      seen.insert(row[x] & 0xFFFFFFu);
      if (static_cast<int>(seen.size()) >= limit) return limit;
    }
  }
  return static_cast<int>(seen.size());
}

// Whether two pictures hold the same pixels.
bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  if (!a || !b) return false;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
  if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) return false;
  for (int y = 0; y < height; ++y) {
    const auto* row_a = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(a) +
                                                               y * cairo_image_surface_get_stride(a));
    const auto* row_b = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(b) +
                                                               y * cairo_image_surface_get_stride(b));
    for (int x = 0; x < width; ++x)
      if ((row_a[x] & 0xFFFFFFu) != (row_b[x] & 0xFFFFFFu)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: screenshot OUTPUT.png [--window ID] [--wait-rendered SECONDS] [--changed-from EARLIER.png]\n");
    return 2;
  }
  const char* output = argv[1];
  Window target = 0;
  double wait_seconds = 0;
  cairo_surface_t* earlier = nullptr;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--window") == 0) {
      target = static_cast<Window>(std::strtoul(argv[i + 1], nullptr, 0));
    } else if (std::strcmp(argv[i], "--wait-rendered") == 0) {
      wait_seconds = std::strtod(argv[i + 1], nullptr);
    } else if (std::strcmp(argv[i], "--changed-from") == 0) {
      earlier = cairo_image_surface_create_from_png(argv[i + 1]);
      if (cairo_surface_status(earlier) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "screenshot: cannot read %s\n", argv[i + 1]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "screenshot: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);
  const int screen = DefaultScreen(display);
  if (target == 0) target = RootWindow(display, screen);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, target, &attributes)) {
    std::fprintf(stderr, "screenshot: no such window\n");
    XCloseDisplay(display);
    return 1;
  }
  cairo_surface_t* source = nullptr;
  cairo_surface_t* image = nullptr;
  cairo_surface_t* previous = nullptr;
  int tries = static_cast<int>(wait_seconds * 10);
  for (;;) {
    if (previous) cairo_surface_destroy(previous);
    previous = image;
    // A fresh source each time: cairo keeps what it read of a window it has read before.
    if (source) cairo_surface_destroy(source);
    source = cairo_xlib_surface_create(display, target, attributes.visual, attributes.width, attributes.height);
    image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    const bool rendered = colours(image, 16) >= 16;
    const bool settled = !earlier || (!same_pixels(image, earlier) && same_pixels(image, previous));
    if (wait_seconds <= 0 || (rendered && settled)) break;
    if (tries-- <= 0) {
      std::fprintf(stderr, rendered ? "screenshot: the window did not change from the earlier picture and settle\n"
                                    : "screenshot: the window shows nothing but a blank fill\n");
      cairo_surface_write_to_png(image, output);
      cairo_surface_destroy(image);
      if (previous) cairo_surface_destroy(previous);
      if (earlier) cairo_surface_destroy(earlier);
      cairo_surface_destroy(source);
      XCloseDisplay(display);
      return 3;
    }
    usleep(100'000);
  }
  const cairo_status_t status = cairo_surface_write_to_png(image, output);
  cairo_surface_destroy(image);
  if (previous) cairo_surface_destroy(previous);
  if (earlier) cairo_surface_destroy(earlier);
  cairo_surface_destroy(source);
  XCloseDisplay(display);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "screenshot: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
