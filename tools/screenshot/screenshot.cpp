// Saves the X screen (DISPLAY), or one window of it, as a PNG:
//   screenshot OUTPUT.png [--window ID] [--wait-rendered SECONDS]
// --wait-rendered takes pictures until the image holds more than a blank fill (a web view that
// has painted its page), giving up with exit code 3 after SECONDS.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: screenshot OUTPUT.png [--window ID] [--wait-rendered SECONDS]\n");
    return 2;
  }
  const char* output = argv[1];
  Window target = 0;
  double wait_seconds = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--window") == 0) {
      target = static_cast<Window>(std::strtoul(argv[i + 1], nullptr, 0));
    } else if (std::strcmp(argv[i], "--wait-rendered") == 0) {
      wait_seconds = std::strtod(argv[i + 1], nullptr);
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
  int tries = static_cast<int>(wait_seconds * 10);
  for (;;) {
    if (image) cairo_surface_destroy(image);
    // A fresh source each time: cairo keeps what it read of a window it has read before.
    if (source) cairo_surface_destroy(source);
    source = cairo_xlib_surface_create(display, target, attributes.visual, attributes.width, attributes.height);
    image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    if (wait_seconds <= 0 || colours(image, 16) >= 16) break;
    if (tries-- <= 0) {
      std::fprintf(stderr, "screenshot: the window shows nothing but a blank fill\n");
      cairo_surface_write_to_png(image, output);
      cairo_surface_destroy(image);
      cairo_surface_destroy(source);
      XCloseDisplay(display);
      return 3;
    }
    usleep(100'000);
  }
  const cairo_status_t status = cairo_surface_write_to_png(image, output);
  cairo_surface_destroy(image);
  cairo_surface_destroy(source);
  XCloseDisplay(display);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "screenshot: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
