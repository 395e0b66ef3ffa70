// The windows of the web-view application on GTK; their pages are gtk_pages.cpp's.
#include "platform/gui/gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>

#include "gtk_pages.h"
#include "gtk_tray.h"
#include "platform/system.h"

namespace platform::gui {
namespace {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    for (guint source : stop_sources_) g_source_remove(source);
    if (held_stop_fd_ >= 0) ::close(held_stop_fd_);
    // The windows' handlers point at this back-end: after it, nothing of them may run. (The
    // program ends with its loop; a process that runs another application after this one would
    // otherwise see the old pages' navigations call into freed memory.)
    for (auto& [label, w] : windows_) {
      pages_.detach(w.view);
      g_signal_handlers_disconnect_by_data(w.window, this);
      gtk_widget_destroy(w.window);
    }
    if (icon_) g_object_unref(icon_);
  }

  Status init(const AppOptions& options, Callbacks callbacks) override {
    // The engine would put some of its threads, here and in its processes, in a real-time class
    // where it can (as root): one that keeps running starves every other thread of its cores,
    // the program's own end among them.
    platform::forgo_real_time();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    callbacks_ = std::move(callbacks);
    if (options.end_on_stop_request) {
      if (platform::stop_request_descriptor() >= 0) {
        watch_held_stop_requests();
      } else {
        watch_stop_signal<SIGINT>();
        watch_stop_signal<SIGHUP>();
        watch_stop_signal<SIGTERM>();
      }
    }
    pages_.start(options.scheme, callbacks_);
    if (!options.window_icon_rgba.empty() && options.window_icon_size > 0) {
      const int n = options.window_icon_size;
      auto* bytes = g_bytes_new(options.window_icon_rgba.data(), options.window_icon_rgba.size());
      icon_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
      g_bytes_unref(bytes);
    }
    return {};
  }

  Status create_window(const WindowSpec& spec) override {
    if (windows_.contains(spec.label)) return fail(fmt::format("a window labelled {} exists", spec.label));
    WebKitWebView* view = pages_.create_view(spec.label);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(spec.width), static_cast<int>(spec.height));
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    if (icon_) gtk_window_set_icon(GTK_WINDOW(window), icon_);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_object_set_data_full(G_OBJECT(window), "label", g_strdup(spec.label.c_str()), g_free);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
    windows_[spec.label] = Window{spec.label, window, view};
    order_.push_back(spec.label);

    pages_.load(view, spec.page);
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.visible) {
      gtk_widget_show(window);
      gtk_window_present(GTK_WINDOW(window));
    } else {
      gtk_widget_realize(window);
    }
    return {};
  }

  int run() override {
    post([this] { callbacks_.ready(); });
    gtk_main();
    // The pages' processes end with the loop, through the engine itself: left to end on their own
    // once this process is gone, they take seconds on a busy machine, holding the stop signals
    // blocked meanwhile. (The engine's other processes are the program's to end.)
    for (auto& [label, w] : windows_) webkit_web_view_terminate_web_process(w.view);
    // The trays stay until the process ends, which follows the loop's end.
    for (const auto& file : icon_files_) remove_icon_file(file);
    icon_files_.clear();
    return exit_code_;
  }

  void quit(int code) override {
    exit_code_ = code;
    gtk_main_quit();
  }

  void post(std::function<void()> fn) override {
    // Always through the loop, never run in place: callers rely on the task running later.
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  Status show(const std::string& label) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_show(w->window);
    return {};
  }
  Status hide(const std::string& label) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_widget_hide(w->window);
    return {};
  }
  Status focus(const std::string& label) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }
  Status set_position(const std::string& label, int x, int y) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_window_move(GTK_WINDOW(w->window), x, y);
    return {};
  }
  Status set_size(const std::string& label, int width, int height) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
    return {};
  }
  Status toggle_maximize(const std::string& label) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
      gtk_window_unmaximize(GTK_WINDOW(w->window));
    else
      gtk_window_maximize(GTK_WINDOW(w->window));
    return {};
  }

  Status unminimize(const std::string& label) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }
  Status set_always_on_top(const std::string& label, bool on_top) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
    return {};
  }
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override {
    std::optional<std::filesystem::path> icon_file;
    auto tray = make_gtk_tray(std::move(spec), icon_file);
    if (icon_file) icon_files_.push_back(std::move(*icon_file));
    return tray;
  }

  Result<Json> query(const std::string& label, const std::string& what) override {
    auto* w = find(label);
    if (!w) return no_window(label);
    GtkWindow* win = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    int a = 0, b = 0;
    if (what == "title") return Json(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    if (what == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(w->window)));
    if (what == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(win)));
    if (what == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(win)));
    if (what == "is_resizable" || what == "is_maximizable")
      return Json(static_cast<bool>(gtk_window_get_resizable(win)));
    if (what == "is_minimizable" || what == "is_closable" || what == "is_enabled") return Json(true);
    if (what == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(win)));
    if (what == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (what == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (what == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
    if (what == "scale_factor") return Json(gtk_widget_get_scale_factor(w->window));
    // GTK gives one size and one position of a window: the inner and outer ones read alike.
    if (what == "inner_size" || what == "outer_size") {
      gtk_window_get_size(win, &a, &b);
      return Json{{"width", a}, {"height", b}};
    }
    if (what == "inner_position" || what == "outer_position") {
      gtk_window_get_position(win, &a, &b);
      return Json{{"x", a}, {"y", b}};
    }
    if (what == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return Json(dark ? "dark" : "light");
    }
    if (what == "cursor_position") {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &a, &b);
      return Json{{"x", a}, {"y", b}};
    }
    if (what == "current_monitor" || what == "primary_monitor" || what == "available_monitors" ||
        what == "monitor_from_point") {
      GdkDisplay* display = gdk_display_get_default();
      auto describe = [](GdkMonitor* m) {
        if (!m) return Json();
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        const char* model = gdk_monitor_get_model(m);
        return Json{{"name", model ? model : ""},
                    {"position", {{"x", r.x}, {"y", r.y}}},
                    {"size", {{"width", r.width}, {"height", r.height}}},
                    {"scaleFactor", gdk_monitor_get_scale_factor(m)}};
      };
      if (what == "available_monitors") {
        Json all = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
          all.push_back(describe(gdk_display_get_monitor(display, i)));
        return all;
      }
      if (what == "primary_monitor") return describe(gdk_display_get_primary_monitor(display));
      return describe(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    }
    return fail(fmt::format("window query {} is not known", what));
  }

  std::vector<std::string> window_labels() override { return order_; }

  void deliver_event(const std::string& label, const std::string& event_json) override {
    if (auto* w = find(label)) pages_.deliver_event(w->view, event_json);
  }

  void evaluate(const std::string& label, const std::string& script, std::function<void(Result<Json>)> done) override {
    auto* w = find(label);
    if (!w) return done(no_window(label));
    pages_.evaluate(w->view, script, std::move(done));
  }

  Status open_url(const std::string& url) override {
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &error)) {
      std::string text = error->message;
      g_error_free(error);
      return fail(text);
    }
    return {};
  }

 private:
  Window* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }
  static std::unexpected<std::string> no_window(const std::string& label) {
    return fail(fmt::format("window not found: {}", label));
  }

  // The signal ends the loop as a quit does, through the loop itself: a signal handler may do
  // next to nothing. One that the process was started with ignored stays ignored.
  template <int Signal>
  void watch_stop_signal() {
    struct sigaction current {};
    if (::sigaction(Signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    stop_sources_.push_back(g_unix_signal_add(
        Signal,
        [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->quit(128 + Signal);
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  // The program holds the signals (platform::hold_stop_signals): its handler, which stays, wakes
  // a descriptor where a thread has them open; where none has, they wait, for a signal descriptor.
  void watch_held_stop_requests() {
    stop_sources_.push_back(g_unix_fd_add(
        platform::stop_request_descriptor(), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          if (const int signal = platform::take_stop_request()) static_cast<GtkBackend*>(self)->quit(128 + signal);
          return G_SOURCE_CONTINUE;
        },
        this));
    sigset_t waiting, blocked;
    sigemptyset(&waiting);
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return;
    // An ignored one is held blocked too (so that it stays pending), but never stops the program.
    for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
      struct sigaction current {};
      if (sigismember(&blocked, signal) == 1 && ::sigaction(signal, nullptr, &current) == 0 &&
          current.sa_handler != SIG_IGN)
        sigaddset(&waiting, signal);
    }
    if (sigisemptyset(&waiting)) return;
    held_stop_fd_ = ::signalfd(-1, &waiting, SFD_NONBLOCK | SFD_CLOEXEC);
    if (held_stop_fd_ < 0) return;
    stop_sources_.push_back(g_unix_fd_add(
        held_stop_fd_, G_IO_IN,
        [](gint fd, GIOCondition, gpointer self) -> gboolean {
          signalfd_siginfo info{};
          while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            static_cast<GtkBackend*>(self)->quit(128 + static_cast<int>(info.ssi_signo));
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    WindowEvent event;
    event.window = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "label"));
    event.kind = WindowEventKind::close_requested;
    self->callbacks_.window_event(event);
    return event.prevent_default ? TRUE : FALSE;
  }

  Callbacks callbacks_;
  GtkPages pages_;
  GdkPixbuf* icon_ = nullptr;
  std::map<std::string, Window> windows_;
  std::vector<std::string> order_;
  std::vector<std::filesystem::path> icon_files_;
  std::vector<guint> stop_sources_;
  int held_stop_fd_ = -1;
  int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace platform::gui
