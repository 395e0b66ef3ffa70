#include "app_main.h"

#include <iostream>
#include <optional>

#include "instance_guard.h"
#include "page_assets.h"
#include "platform/gui/gtk_backend.h"
#include "platform/process.h"

namespace ostrel {

void handle_window_event(const AppHandle& app, platform::gui::WindowEvent& event) {
  if (event.kind != platform::gui::WindowEventKind::close_requested) return;
  event.prevent_default = true;
  (void)app.hide_window(event.window);
}

platform::gui::AppOptions application_options(AppContext context, CommandBodies bodies) {
  platform::gui::AppOptions options;
  options.scheme = "ostrel";
  options.windows = std::move(context.windows);
  options.assets = [](std::string_view path) { return serve_page_asset(path); };
  options.grants = std::move(context.grants);
  options.window_icon_rgba = std::move(context.window_icon_rgba);
  options.window_icon_size = 16;
  options.setup = [](const AppHandle&) -> platform::Status { return {}; };
  options.on_command = [bodies = std::move(bodies)](const AppHandle& app, platform::gui::CommandCall& call) {
    return dispatch_command(app, call, bodies);
  };
  options.on_window_event = handle_window_event;
  return options;
}

int app_main() {
  kill_previous_instance();

  std::optional<AppContext> context;
  auto built = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    try {
      context = build_app_context();
    } catch (const std::exception& e) {
      std::cerr << "the generated application context failed during creation: " << e.what() << "\n";
    }
  });
  if (!built) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return 101;
  }
  if (!context) return 101;

  auto backend = platform::gui::make_gtk_backend();
  auto code = platform::gui::run_app(application_options(std::move(*context), program_command_bodies()), *backend);
  if (!code) {
    std::cerr << "Failed to run application: " << code.error() << "\n";
    return 101;
  }
  return *code;
}

}  // namespace ostrel
