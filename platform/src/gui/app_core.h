// The shared logic of the web-view application, independent of the windowing back-end: command
// routing with the grant table, reply encoding, event addressing.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gui/backend.h"
#include "platform/gui/webview_app.h"

namespace platform::gui {

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppOptions options, Backend& backend) : options_(std::move(options)), backend_(&backend) {}

  // The back-end while the loop runs; null once run_app has returned. Main thread.
  Backend* backend() { return backend_.load(std::memory_order_acquire); }
  // Hands `fn` to the back-end's loop; false, dropping it, once the application has ended. Any thread.
  bool post(std::function<void()> fn);
  // Called by run_app when the loop has ended: the back-end may go, and later calls do nothing.
  void end();
  const AppOptions& options() const { return options_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // A page's message {"cmd": name, "args": {...}}; `reply` gets {"ok": bool, "value"|"error": ...}.
  void on_page_message(const std::string& window, bool own_origin, const std::string& message,
                       std::function<void(std::string)> reply);
  void emit(const std::string& target, const std::string& event, const Json& payload);

 private:
  void serve_framework_command(CommandCall& call);
  AppOptions options_;
  // Handles live on in other threads after the loop: they reach the back-end only through this
  // pointer, and posts hold the lock so that the back-end cannot go while one is under way.
  std::atomic<Backend*> backend_;
  std::mutex post_mutex_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// Names of the framework's commands that exist (granted or not); a name outside this catalogue
// and the program's own commands is "not found".
bool is_framework_command(std::string_view name);

}  // namespace platform::gui
