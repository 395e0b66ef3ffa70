// The shared logic of the web-view application, independent of the windowing back-end: command
// routing with the grant table, reply encoding, event addressing.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "platform/gui/backend.h"
#include "platform/gui/webview_app.h"

namespace platform::gui {

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppOptions options, Backend& backend) : options_(std::move(options)), backend_(backend) {}

  Backend& backend() { return backend_; }
  const AppOptions& options() const { return options_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // A page's message {"cmd": name, "args": {...}}; `reply` gets {"ok": bool, "value"|"error": ...}.
  void on_page_message(const std::string& window, bool own_origin, const std::string& message,
                       std::function<void(std::string)> reply);
  void emit(const std::string& target, const std::string& event, const Json& payload);

 private:
  void serve_framework_command(CommandCall& call);
  AppOptions options_;
  Backend& backend_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// Names of the framework's commands that exist (granted or not); a name outside this catalogue
// and the program's own commands is "not found".
bool is_framework_command(std::string_view name);

}  // namespace platform::gui
