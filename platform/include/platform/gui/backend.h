// What a windowing back-end provides to the web-view application: GTK/WebKitGTK in the
// program, a fake in tests. Everything but post() is called on the main thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/webview_app.h"

namespace platform::gui {

class Backend {
 public:
  struct Callbacks {
    std::function<void()> ready;  // the loop runs: create windows, then set up
    // A page message (JSON text) from a window; own_origin tells whether the window shows a page
    // of the application's scheme. `reply` takes the JSON text of the answer.
    std::function<void(const std::string& window, bool own_origin, const std::string& message,
                       std::function<void(std::string)> reply)>
        page_message;
    std::function<std::optional<Asset>(std::string_view path)> serve;
    std::function<void(WindowEvent&)> window_event;
    std::function<void(const std::string& url)> open_external;  // a link to leave the application
  };

  virtual ~Backend() = default;
  virtual Status init(const AppOptions& options, Callbacks callbacks) = 0;
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  virtual void post(std::function<void()> fn) = 0;  // any thread

  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status set_position(const std::string& label, int x, int y) = 0;
  virtual Status set_size(const std::string& label, int width, int height) = 0;
  virtual Status toggle_maximize(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status set_always_on_top(const std::string& label, bool on_top) = 0;
  virtual Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) = 0;
  // Read-only window facts by name ("title", "inner_size", "is_visible", ...).
  virtual Result<Json> query(const std::string& label, const std::string& what) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // Calls the page's event delivery with `event_json` in a window showing an own page.
  virtual void deliver_event(const std::string& label, const std::string& event_json) = 0;
  virtual void evaluate(const std::string& label, const std::string& script,
                        std::function<void(Result<Json>)> done) = 0;
  virtual Status open_url(const std::string& url) = 0;
};

// Connects to the desktop's session bus and keeps the connection for the process's life. On a
// display without a bus, the bus library starts one for it (a daemon that lives as long as the
// display). Called first thing, before the stop signals are held (hold_stop_signals): what it
// starts must not inherit them blocked, or it would outlive its display. The tray then finds the
// bus ready instead of racing a new connection's handshake.
void hold_session_bus();

// The back-end of this platform (GTK/WebKitGTK on Linux), so that program code never names one.
// Needs a display; its init() fails without one.
std::unique_ptr<Backend> make_default_backend();

}  // namespace platform::gui
