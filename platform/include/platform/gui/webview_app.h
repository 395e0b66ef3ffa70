// A desktop application of web-view windows: pages served from memory on the application's own
// scheme, page-to-host commands with JSON replies, host-to-page events from any thread, and the
// grant table that decides which framework facilities the pages may use.
#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::gui {

using Json = nlohmann::ordered_json;

struct WindowSpec {
  std::string label;
  std::string page;  // path below the root of the served pages, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  bool visible = true;
};

struct Asset {
  std::string mime_type;
  std::string body;
};

// Answers a page request for a path on the application's scheme (the path as requested,
// percent-encoded, with its leading "/"); none when nothing can be served.
using AssetServer = std::function<std::optional<Asset>(std::string_view path)>;

// One page-to-host command: the name, the argument object and the window it came from. `reply`
// is called exactly once: ok with the result, or not ok with the rejection value.
struct CommandCall {
  std::string command;
  Json args = Json::object();
  std::string window;
  std::function<void(bool ok, Json value)> reply;
};

enum class WindowEventKind { close_requested, other };

struct WindowEvent {
  std::string window;
  WindowEventKind kind = WindowEventKind::other;
  bool prevent_default = false;  // for close_requested: keep the window
};

// Which framework commands ("plugin:window|show"...) the pages of which windows may call.
struct Grants {
  std::set<std::string, std::less<>> commands;
  std::set<std::string, std::less<>> windows;
};

// The tray icon, its menu and its events.
enum class TrayMenuKind { item, check, separator };

struct TrayMenuEntry {
  TrayMenuKind kind = TrayMenuKind::item;
  std::string id;
  std::string text;
  bool checked = false;
};

enum class MouseButton { left, right, middle };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  bool released = false;  // for a click: the button went up
};

struct TraySpec {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;  // in display order
  bool menu_on_left_click = false;
  std::function<void(const std::string& id)> on_menu;  // main thread
  std::function<void(const TrayIconEvent&)> on_icon;   // main thread
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Sets a check item's mark without reporting it as a menu choice. Main thread.
  virtual void set_checked(const std::string& id, bool checked) = 0;
};

class Backend;
class AppCore;

// The running application, usable from any thread; copies share the same application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Sends an event to the pages. `target` empty: addressed to all; else to the window of that
  // label (listeners registered without a target hear it too). Any thread.
  void emit_to(std::string target, std::string event, Json payload) const;
  // Ends the event loop; run_app returns `code`. Any thread.
  void exit(int code) const;
  // Window operations; on the main thread.
  Status show_window(std::string_view label) const;
  Status hide_window(std::string_view label) const;
  Status focus_window(std::string_view label) const;
  Status unminimize_window(std::string_view label) const;
  Status set_always_on_top(std::string_view label, bool on_top) const;
  // Builds the tray icon; it stays until the process ends. Main thread.
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) const;
  // Opens an http or https address with the user's default program (no shell). Main thread.
  Status open_url(std::string_view url) const;
  // Runs `fn` on the main thread. Any thread.
  void run_on_main(std::function<void()> fn) const;
  // Whether this handle belongs to an application whose loop still takes tasks. Any thread.
  bool running() const;
  // Runs a script in a window's page (the body of an async function; its returned value, as
  // JSON, reaches `done` on the main thread). For the host's own use and for tests.
  void evaluate(std::string_view label, std::string script, std::function<void(Result<Json>)> done) const;

 private:
  std::shared_ptr<AppCore> core_;
};

struct AppOptions {
  std::string scheme = "app";
  std::vector<WindowSpec> windows;  // created in this order once the loop runs
  AssetServer assets;
  Grants grants;
  std::vector<unsigned char> window_icon_rgba;  // square, straight RGBA; empty: none
  int window_icon_size = 0;
  // Called once on the main thread after the windows exist; a failure ends the process (101).
  std::function<Status(const AppHandle&)> setup;
  // The program's own commands; returns false for a name it does not serve.
  std::function<bool(const AppHandle&, CommandCall&)> on_command;
  std::function<void(const AppHandle&, WindowEvent&)> on_window_event;
  // The loop also ends when the process is asked to stop from outside (on Linux: SIGINT, SIGHUP,
  // SIGTERM), and run_app returns 128 + the signal's number, the code a shell reports for a
  // command that such a signal ended. A signal the process was started with ignored (nohup, a
  // background job of a script) stays ignored.
  bool end_on_stop_request = false;
};

// Builds the application on `backend` and runs its event loop on the calling thread. Returns
// the exit code asked for with AppHandle::exit, or the failure to build the application.
Result<int> run_app(AppOptions options, Backend& backend);

// The script put into every page of the application's windows before the page's own scripts.
std::string_view host_api_script();

}  // namespace platform::gui
