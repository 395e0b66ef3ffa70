// Saves the whole X screen (DISPLAY) as a PNG: screenshot OUTPUT.png
#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screenshot OUTPUT.png\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  cairo_surface_t* source = cairo_xlib_surface_create(display, root, DefaultVisual(display, screen),
                                                      DisplayWidth(display, screen), DisplayHeight(display, screen));
  const cairo_status_t status = cairo_surface_write_to_png(source, argv[1]);
  cairo_surface_destroy(source);
  XCloseDisplay(display);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "screenshot: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
