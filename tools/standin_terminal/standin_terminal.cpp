// A stand-in for the trading terminal's windows, for tests and the demo: top-level X windows
// with the terminal's classes and chart titles, driven by commands on standard input, one per
// line; each is answered on standard output with "ok NAME WINDOW-ID" or "error TEXT".
//
//   create NAME CLASS [X Y W H] TITLE   a mapped window (default place 100 200 800 500)
//   title NAME TITLE                     retitle (_NET_WM_NAME and WM_NAME)
//   focus NAME                           give it the input focus (and ask a window manager to
//                                        activate it)
//   map NAME / unmap NAME / destroy NAME
//   many COUNT                           COUNT plain mapped windows of class "Plain"
//   wait MILLISECONDS
//   quit
// At the end of the input the windows stay until the program is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

Display* display = nullptr;
std::map<std::string, Window> windows;

int ignore_errors(Display*, XErrorEvent* e) {
  std::fprintf(stderr, "standin_terminal: X error %d (request %d)\n", e->error_code, e->request_code);
  return 0;
}

void reply(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the caller waits for it
}

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void set_title(Window w, const std::string& title) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  XChangeProperty(display, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace, bytes,
                  static_cast<int>(title.size()));
  XChangeProperty(display, w, XA_WM_NAME, atom("UTF8_STRING"), 8, PropModeReplace, bytes,
                  static_cast<int>(title.size()));
}

// A window manager maps the window in its own time, slowly on a loaded machine.
void wait_mapped(Window w) {
  for (int i = 0; i < 3000; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Window create(const std::string& cls, int x, int y, int w, int h, const std::string& title) {
  const int screen = DefaultScreen(display);
  Window win = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, BlackPixel(display, screen), 0xd8d8d8);
  XClassHint hint;
  std::string instance = "tdxw", class_name = cls;
  hint.res_name = instance.data();
  hint.res_class = class_name.data();
  XSetClassHint(display, win, &hint);
  // Keep the asked place under a window manager too.
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = x, size.y = y, size.width = w, size.height = h;
  XSetWMNormalHints(display, win, &size);
  set_title(win, title);
  XMapWindow(display, win);
  XSync(display, False);
  wait_mapped(win);
  return win;
}

void focus(Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: honoured at once
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XRaiseWindow(display, w);
  XSetInputFocus(display, w, RevertToParent, CurrentTime);
  XSync(display, False);
}

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  return rest;
}

bool run(const std::string& line) {
  std::istringstream in(line);
  std::string command, name;
  in >> command;
  if (command.empty()) return true;
  if (command == "quit") return false;
  if (command == "wait") {
    int ms = 0;
    in >> ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    reply("ok wait 0");
    return true;
  }
  if (command == "many") {
    int count = 0;
    in >> count;
    for (int i = 0; i < count; ++i)
      windows["plain" + std::to_string(i)] =
          create("Plain", 20 + i % 10 * 30, 20 + i / 10 * 30, 200, 120, "plain window " + std::to_string(i));
    reply("ok many " + std::to_string(count));
    return true;
  }
  in >> name;
  if (command == "create") {
    std::string cls;
    in >> cls;
    int x = 100, y = 200, w = 800, h = 500;
    const auto mark = in.tellg();
    if (!(in >> x >> y >> w >> h) || w <= 0 || h <= 0) {
      in.clear();
      in.seekg(mark);
      x = 100, y = 200, w = 800, h = 500;
    }
    const Window win = create(cls, x, y, w, h, rest_of(in));
    windows[name] = win;
    reply("ok " + name + " " + std::to_string(win));
    return true;
  }
  auto it = windows.find(name);
  if (it == windows.end()) {
    reply("error no window " + name);
    return true;
  }
  const Window w = it->second;
  if (command == "title") {
    set_title(w, rest_of(in));
  } else if (command == "focus") {
    focus(w);
  } else if (command == "map") {
    XMapWindow(display, w);
    XSync(display, False);
    wait_mapped(w);
  } else if (command == "unmap") {
    XUnmapWindow(display, w);
  } else if (command == "destroy") {
    XDestroyWindow(display, w);
    windows.erase(it);
  } else {
    reply("error unknown command " + command);
    return true;
  }
  XSync(display, False);
  reply("ok " + name + " " + std::to_string(w));
  return true;
}

}  // namespace

int main() {
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "standin_terminal: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  std::string line;
  bool going = true;
  while (going && std::getline(std::cin, line)) going = run(line);
  if (going)
    for (;;) pause();
  XCloseDisplay(display);
  return 0;
}
