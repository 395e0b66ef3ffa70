#include "app_main.h"

#include <iostream>
#include <optional>

#include "frame/instance_guard.h"
#include "platform/desktop.h"
#include "platform/gui/backend.h"
#include "platform/process.h"

namespace ostrel {

int app_main() {
  platform::desktop::prepare_desktop_threads();  // the overlay thread's connection beside GTK's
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

  auto backend = platform::gui::make_default_backend();
  HostServices& host = host_services();
  auto options = application_options(host, std::move(*context), program_commands(host), program_tray_services(host));
  // Ctrl-C in its terminal, a hang-up or a termination request ends it as "quit" does.
  options.end_on_stop_request = true;
  auto code = platform::gui::run_app(std::move(options), *backend);
  if (!code) {
    std::cerr << "Failed to run application: " << code.error() << "\n";
    return 101;
  }
  return *code;
}

}  // namespace ostrel
