#include "platform/gui/gtk_backend.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "gtk_tray.h"
#include "platform/text.h"

namespace platform::gui {
namespace {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

class GtkBackend;

struct MessageContext {
  GtkBackend* backend;
  std::string label;
};

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    if (current_ == this) current_ = nullptr;
    // The windows' handlers point at this back-end: after it, nothing of them may run. (The
    // program ends with its loop; a process that runs another application after this one would
    // otherwise see the old pages' navigations call into freed memory.)
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w.view, this);
      g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(w.view), G_SIGNAL_MATCH_FUNC, 0, 0,
                                           nullptr, reinterpret_cast<gpointer>(&GtkBackend::on_message), nullptr);
      g_signal_handlers_disconnect_by_data(w.window, this);
      gtk_widget_destroy(w.window);
    }
    if (icon_) g_object_unref(icon_);
  }

  Status init(const AppOptions& options, Callbacks callbacks) override {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    options_ = &options;
    callbacks_ = std::move(callbacks);
    scheme_ = options.scheme;
    context_ = webkit_web_context_get_default();
    // A scheme is registered once per process; it serves through the back-end that runs now.
    current_ = this;
    static std::set<std::string> registered;
    if (registered.insert(scheme_).second) {
      webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), &GtkBackend::on_scheme_request, nullptr,
                                             nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                            scheme_.c_str());
    }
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
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(std::string(host_api_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "host", nullptr);
    auto* context = new MessageContext{this, spec.label};
    g_signal_connect_data(
        content, "script-message-with-reply-received::host", G_CALLBACK(&GtkBackend::on_message), context,
        [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); }, GConnectFlags(0));

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkBackend::on_create), this);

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

    const std::string uri = scheme_ + "://localhost/" + spec.page;
    webkit_web_view_load_uri(view, uri.c_str());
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
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override { return make_gtk_tray(std::move(spec)); }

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
    auto* w = find(label);
    if (!w || !own_page(w->view)) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "e", "s", event_json.c_str());
    webkit_web_view_call_async_javascript_function(
        w->view, "if (window.__HOST__) window.__HOST__.__deliver(JSON.parse(e));", -1, g_variant_dict_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void evaluate(const std::string& label, const std::string& script, std::function<void(Result<Json>)> done) override {
    auto* w = find(label);
    if (!w) return done(no_window(label));
    auto* callback = new std::function<void(Result<Json>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<Json>)>> cb(static_cast<std::function<void(Result<Json>)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string text = error ? error->message : "script failed";
            if (error) g_error_free(error);
            return (*cb)(fail(text));
          }
          Json out;
          if (!jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            out = Json::parse(text ? text : "null", nullptr, false);
            g_free(text);
          }
          g_object_unref(value);
          (*cb)(out);
        },
        callback);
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
  bool own_page(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(scheme_ + "://");
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* ctx = static_cast<MessageContext*>(data);
    GtkBackend* self = ctx->backend;
    Window* w = self->find(ctx->label);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    const std::string message = text ? text : "";
    g_free(text);
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    self->callbacks_.page_message(ctx->label, w && self->own_page(w->view), message, [reply, js](std::string answer) {
      JSCValue* result = jsc_value_new_string(js, answer.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    GtkBackend* self = current_;
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = self ? self->callbacks_.serve(path ? path : "/") : std::nullopt;
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GBytes* bytes = g_bytes_new(asset->body.data(), asset->body.size());
    GInputStream* input = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(input, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    // Pages without a charset would be read as Latin-1.
    const std::string type =
        asset->mime_type.starts_with("text/") ? asset->mime_type + "; charset=utf-8" : asset->mime_type;
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Frames of the pages may show only the application's own pages: a link aimed at a frame is
    // not the window's navigation and must not reach the browser hand-over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", "frame-src 'self'");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(input);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    // The windows stay on the application's own pages; web addresses go to the default browser.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(self->scheme_ + "://"))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    // Only a user's click opens a browser: a script's navigation or a frame's source does not.
    // Frames cannot be navigated to web addresses at all (the pages' frame-src policy), so what
    // arrives here with a gesture is the window's own navigation or a new window.
    if (!webkit_navigation_action_is_user_gesture(action)) return TRUE;
    const std::string lower = ascii_lower(target.substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://")) self->callbacks_.open_external(target);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    WindowEvent event;
    event.window = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "label"));
    event.kind = WindowEventKind::close_requested;
    self->callbacks_.window_event(event);
    return event.prevent_default ? TRUE : FALSE;
  }

  const AppOptions* options_ = nullptr;
  Callbacks callbacks_;
  std::string scheme_;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::map<std::string, Window> windows_;
  std::vector<std::string> order_;
  int exit_code_ = 0;
  static inline GtkBackend* current_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace platform::gui
