/*
 * Connects web pages to the host: on_page_message parses each page's JSON message {cmd, args},
 * wraps the reply so only the first answer goes back, refuses pages outside the application's own
 * origin, serves granted framework commands itself and hands other commands to on_command. AppCore
 * keeps the back-end in an atomic pointer, and post and end take the same mutex, so after end no
 * task is posted and AppHandle operations fail or do nothing. run_app builds the core, wires the
 * back-end's callbacks to it through a weak pointer and ends the core when the loop returns or
 * fails to start.
 */
#include "app_core.h"
#include "page_json.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace platform::gui {
namespace {

// A name counts as a framework command only by an exact match here; such a name must also be
// granted, and only the event, shell and window groups are answered while the rest are refused. A
// plugin: name not listed goes to on_command like any other.
constexpr std::string_view kFrameworkCommands[] = {
    // window
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|is_always_on_top", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|available_monitors",
    "plugin:window|monitor_from_point", "plugin:window|cursor_position", "plugin:window|theme",
    "plugin:window|internal_toggle_maximize", "plugin:window|show", "plugin:window|hide", "plugin:window|set_position",
    "plugin:window|set_size", "plugin:window|close", "plugin:window|destroy", "plugin:window|create",
    "plugin:window|set_focus", "plugin:window|minimize", "plugin:window|maximize", "plugin:window|unmaximize",
    "plugin:window|center", "plugin:window|set_title", "plugin:window|start_dragging",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // events
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // web views, menus, images, paths, resources, application
    "plugin:webview|create_webview", "plugin:webview|webview_close", "plugin:webview|set_webview_focus",
    "plugin:menu|new", "plugin:menu|popup", "plugin:image|new", "plugin:path|resolve_directory",
    "plugin:resources|close", "plugin:app|version", "plugin:app|name", "plugin:app|app_show", "plugin:app|app_hide",
    // shell and opener plug-ins
    "plugin:shell|open", "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill", "plugin:shell|stdin_write",
    "plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir"};

// The reply is an object with ok true and a value, or ok false and an error, written compactly;
// the replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing.
std::string reply_text(bool ok, const Json& value) {
  Json reply = Json::object();
  reply["ok"] = ok;
  reply[ok ? "value" : "error"] = value;
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Copying, comparing and writing a JSON value recurse once per level of nesting, so a page's
// message is refused beyond this depth instead of overflowing the stack later.
constexpr std::size_t kMaxMessageDepth = 128;

// A JSON number as an int; none outside the int range, where converting would be undefined.
std::optional<int> to_int(const Json& v) {
  constexpr auto lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Unsigned values above INT_MAX would wrap, so they give none.
    return u <= static_cast<std::uint64_t>(hi) ? std::optional<int>(static_cast<int>(u)) : std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return i >= lo && i <= hi ? std::optional<int>(static_cast<int>(i)) : std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The cast truncates toward zero: 3.9 gives 3 and -2.5 gives -2; NaN fails both comparisons
    // and gives none.
    return d >= lo && d <= hi ? std::optional<int>(static_cast<int>(d)) : std::nullopt;
  }
  return std::nullopt;
}

bool is_web_address(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

bool is_framework_command(std::string_view name) {
  for (auto known : kFrameworkCommands)
    if (known == name) return true;
  return false;
}

void AppCore::on_page_message(const std::string& window, bool own_origin, const std::string& message,
                              std::function<void(std::string)> reply) {
  Json parsed;
  const JsonReading reading = read_json_value(message, parsed, kMaxMessageDepth);
  CommandCall call;
  call.window = window;
  // Exactly one reply reaches the page, whichever of a handler's paths answers first.
  auto answered = std::make_shared<bool>(false);
  call.reply = [reply, answered](bool ok, Json value) {
    if (*answered) return;
    *answered = true;
    reply(reply_text(ok, value));
  };
  if (reading == JsonReading::too_deep) {
    call.reply(false, "command message nested too deeply");
    return;
  }
  // Anything but an object with a string cmd is refused, including text that is not JSON at all.
  if (reading != JsonReading::value || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    call.reply(false, "malformed command message");
    return;
  }
  call.command = parsed["cmd"].get<std::string>();
  // args is taken only when it is an object; otherwise call.args keeps its default.
  if (auto args = parsed.find("args"); args != parsed.end() && args->is_object()) call.args = std::move(*args);

  // Pages that are not the application's own get no bridge at all.
  if (!own_origin) {
    call.reply(false, fmt::format("Command {} not allowed by ACL", call.command));
    return;
  }
  // A listed framework command needs both the command and the calling window in the grants.
  if (call.command.starts_with("plugin:") && is_framework_command(call.command)) {
    const bool granted =
        options_.grants.commands.contains(call.command) && options_.grants.windows.contains(call.window);
    if (!granted) {
      call.reply(false, fmt::format("Command {} not allowed by ACL", call.command));
      return;
    }
    serve_framework_command(call);
    return;
  }
  // on_command returning true means it took the call and will answer; false leads to the not-found
  // reply.
  if (options_.on_command && options_.on_command(handle(), call)) return;
  call.reply(false, fmt::format("Command {} not found", call.command));
}

void AppCore::serve_framework_command(CommandCall& call) {
  // "plugin:<group>|<name>"
  const std::string name = call.command.substr(call.command.find('|') + 1);
  const std::string group = call.command.substr(7, call.command.find('|') - 7);
  const Json& args = call.args;
  auto text_arg = [&](const char* key, std::string fallback) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  auto answer = [&](const Status& s) {
    if (s)
      call.reply(true, nullptr);
    else
      call.reply(false, s.error());
  };

  if (group == "event") {
    // Every page hears every event and keeps its own listeners by these numbers: the host
    // keeps no list to forget.
    if (name == "listen") {
      // Each listen gets the next number, handed out by the host.
      call.reply(true, next_listener_++);
    } else if (name == "unlisten") {
      call.reply(true, nullptr);
    } else if (name == "emit" || name == "emit_to") {
      const std::string event = text_arg("event", "");
      if (event.empty()) return call.reply(false, "event name missing");
      // Plain emit gives an empty target, which is written as null in the event.
      emit(name == "emit_to" ? text_arg("target", "") : "", event, args.value("payload", Json()));
      call.reply(true, nullptr);
    }
    return;
  }
  if (group == "shell") {  // only "open" is granted
    const std::string url = text_arg("path", "");
    // Only web addresses reach the back-end; anything else is refused here.
    if (!is_web_address(url)) return call.reply(false, "only http and https addresses can be opened");
    return answer(backend_.load()->open_url(url));
  }
  if (group == "window") {
    Backend& backend = *backend_.load();
    // Without a label, the command acts on the window that sent it.
    const std::string label = text_arg("label", call.window);
    if (name == "show") return answer(backend.show(label));
    if (name == "hide") return answer(backend.hide(label));
    if (name == "internal_toggle_maximize") return answer(backend.toggle_maximize(label));
    if (name == "set_position" || name == "set_size") {
      // A missing value becomes an empty object, so both coordinates are missing and the args are
      // reported invalid; a number outside the int range is refused the same way.
      const Json value = args.value("value", Json::object());
      const char* a = name == "set_position" ? "x" : "width";
      const char* b = name == "set_position" ? "y" : "height";
      const auto x = value.contains(a) ? to_int(value[a]) : std::nullopt;
      const auto y = value.contains(b) ? to_int(value[b]) : std::nullopt;
      if (!x || !y) return call.reply(false, fmt::format("invalid args for command {}", call.command));
      return answer(name == "set_position" ? backend.set_position(label, *x, *y) : backend.set_size(label, *x, *y));
    }
    if (name == "get_all_windows") return call.reply(true, backend.window_labels());
    // Any other window name, such as is_visible, is asked of the back-end as a query on that
    // label.
    auto fact = backend.query(label, name);
    if (fact)
      call.reply(true, *fact);
    else
      call.reply(false, fact.error());
    return;
  }
  // The tray icon belongs to the host, which builds it in code; pages have no tray of their own.
  call.reply(false, fmt::format("{} is not available to pages in this application", call.command));
}

// The event text is built on the calling thread and delivered on the main thread; the task keeps
// the core alive through self and does nothing if the back-end is gone by then. After end, post
// refuses and the event is dropped.
void AppCore::emit(const std::string& target, const std::string& event, const Json& payload) {
  Json e = Json::object();
  e["event"] = event;
  e["target"] = target.empty() ? Json() : Json(target);
  e["payload"] = payload;
  const std::string text = e.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto self = shared_from_this();
  post([self, text] {
    Backend* backend = self->backend();
    if (!backend) return;
    for (const std::string& label : backend->window_labels()) backend->deliver_event(label, text);
  });
}

// Holding the mutex that end takes means a task is either handed to the back-end before end clears
// the pointer or refused after it; false tells the caller it was refused.
bool AppCore::post(std::function<void()> fn) {
  std::lock_guard lock(post_mutex_);
  Backend* backend = backend_.load(std::memory_order_acquire);
  if (!backend) return false;
  backend->post(std::move(fn));
  return true;
}

void AppCore::end() {
  std::lock_guard lock(post_mutex_);
  backend_.store(nullptr, std::memory_order_release);
}

namespace {

// The one failure text that every handle operation returns after end.
std::unexpected<std::string> ended() { return fail("the application has ended"); }

}  // namespace

void AppHandle::emit_to(std::string target, std::string event, Json payload) const {
  if (core_) core_->emit(target, event, payload);
}

// Quitting is queued to the main thread and the call returns at once; after end, nothing is
// queued.
void AppHandle::exit(int code) const {
  if (!core_) return;
  auto core = core_;
  core->post([core, code] {
    if (Backend* backend = core->backend()) backend->quit(code);
  });
}

// Runs `op` with the back-end, or fails once the application has ended. For the window
// operations, which run on the main thread, where the back-end cannot go while they run.
template <class Op>
auto on_backend(AppCore* core, Op&& op) -> decltype(op(std::declval<Backend&>())) {
  // The return type follows op, so Status and Result operations share this; the failure from
  // ended() converts to either.
  Backend* backend = core ? core->backend() : nullptr;
  if (!backend) return ended();
  return op(*backend);
}

Status AppHandle::show_window(std::string_view label) const {
  return on_backend(core_.get(), [&](Backend& b) { return b.show(std::string(label)); });
}
Status AppHandle::hide_window(std::string_view label) const {
  return on_backend(core_.get(), [&](Backend& b) { return b.hide(std::string(label)); });
}
Status AppHandle::focus_window(std::string_view label) const {
  return on_backend(core_.get(), [&](Backend& b) { return b.focus(std::string(label)); });
}
Status AppHandle::unminimize_window(std::string_view label) const {
  return on_backend(core_.get(), [&](Backend& b) { return b.unminimize(std::string(label)); });
}
Status AppHandle::set_always_on_top(std::string_view label, bool on_top) const {
  return on_backend(core_.get(), [&](Backend& b) { return b.set_always_on_top(std::string(label), on_top); });
}
Result<std::shared_ptr<Tray>> AppHandle::create_tray(TraySpec spec) const {
  return on_backend(core_.get(), [&](Backend& b) { return b.create_tray(std::move(spec)); });
}

Status AppHandle::open_url(std::string_view url) const {
  // Checked before the back-end is reached, as for the pages' shell open.
  if (!is_web_address(url)) return fail("only http and https addresses can be opened");
  return on_backend(core_.get(), [&](Backend& b) { return b.open_url(std::string(url)); });
}

// After end, the function is dropped without running.
void AppHandle::run_on_main(std::function<void()> fn) const {
  if (core_) core_->post(std::move(fn));
}

bool AppHandle::running() const { return core_ && core_->backend() != nullptr; }

void AppHandle::evaluate(std::string_view label, std::string script, std::function<void(Result<Json>)> done) const {
  Backend* backend = core_ ? core_->backend() : nullptr;
  // After end, done is called at once with the ended failure.
  if (!backend) return done(ended());
  backend->evaluate(std::string(label), script, std::move(done));
}

Result<int> run_app(AppOptions options, Backend& backend) {
  auto core = std::make_shared<AppCore>(std::move(options), backend);
  Backend::Callbacks callbacks;
  // Callbacks stored in the back-end keep only a weak pointer; once the core is gone, each does
  // nothing.
  std::weak_ptr<AppCore> weak = core;
  callbacks.page_message = [weak](const std::string& window, bool own, const std::string& message,
                                  std::function<void(std::string)> reply) {
    if (auto c = weak.lock()) c->on_page_message(window, own, message, std::move(reply));
  };
  callbacks.serve = [weak](std::string_view path) -> std::optional<Asset> {
    auto c = weak.lock();
    if (!c || !c->options().assets) return std::nullopt;
    return c->options().assets(path);
  };
  callbacks.window_event = [weak](WindowEvent& event) {
    auto c = weak.lock();
    if (c && c->options().on_window_event) c->options().on_window_event(c->handle(), event);
  };
  // Only web addresses are opened, and a failure to open is ignored.
  callbacks.open_external = [weak, &backend](const std::string& url) {
    if (auto c = weak.lock(); c && is_web_address(url)) (void)backend.open_url(url);
  };
  callbacks.ready = [weak, &backend] {
    auto c = weak.lock();
    if (!c) return;
    // Windows are made in the order the options list them; any failure prints and exits with 101
    // before setup runs, as does a failing setup.
    for (const WindowSpec& spec : c->options().windows) {
      if (auto made = backend.create_window(spec); !made) {
        std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
        std::exit(101);
      }
    }
    if (c->options().setup) {
      if (auto set_up = c->options().setup(c->handle()); !set_up) {
        std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().c_str());
        std::exit(101);
      }
    }
  };
  // Ending the core before returning makes any handle kept by the application report ended.
  if (auto ready = backend.init(core->options(), std::move(callbacks)); !ready) {
    core->end();
    return fail(ready.error());
  }
  // run blocks until the back-end's loop stops and gives its exit code; end then cuts off handles
  // that outlive it.
  const int code = backend.run();
  core->end();
  return code;
}

}  // namespace platform::gui
