#include "app_main.h"

#include <iostream>
#include <optional>

#include "common/paths.h"
#include "frame/instance_guard.h"
#include "frame/page_assets.h"
#include "overlay/overlay_watch.h"
#include "platform/desktop.h"
#include "platform/gui/backend.h"
#include "platform/process.h"
#include "records/record_queries.h"
#include "scheduler/program_jobs.h"
#include "settings/config_ini.h"

namespace ostrel {

void handle_window_event(const AppHandle& app, platform::gui::WindowEvent& event) {
  if (event.kind != platform::gui::WindowEventKind::close_requested) return;
  event.prevent_default = true;
  (void)app.hide_window(event.window);
}

TrayServices program_tray_services(HostServices& host) {
  TrayServices services;
  services.read_overlay_flags = [] { return read_overlay_flags(data_dir() / "config.ini"); };
  services.set_overlay_flags = [&host](const AppHandle& app, bool analysis, bool minutes) {
    return set_overlay_flags(app, host, analysis, minutes);
  };
  // The overlay thread first, then the update threads.
  services.background_threads.push_back([&host](AppHandle) {
    spawn_overlay_watch({[] { return resolve_db_path(); }, [] { return read_machine_code(); }}, host.overlay_flags);
  });
  for (auto& start : update_thread_starters(host)) services.background_threads.push_back(std::move(start));
  return services;
}

platform::gui::AppOptions application_options(HostServices& host, AppContext context, CommandTable commands,
                                              TrayServices services) {
  platform::gui::AppOptions options;
  options.scheme = "ostrel";
  options.windows = std::move(context.windows);
  options.assets = [](std::string_view path) { return serve_page_asset(path); };
  options.grants = std::move(context.grants);
  options.window_icon_rgba = std::move(context.window_icon_rgba);
  options.window_icon_size = 16;
  options.setup = [&host, services = std::move(services)](const AppHandle& app) {
    return setup_app(app, host, services);
  };
  options.on_command = [commands = std::move(commands)](const AppHandle& app, platform::gui::CommandCall& call) {
    return dispatch_command(app, call, commands);
  };
  options.on_window_event = handle_window_event;
  return options;
}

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
  auto code = platform::gui::run_app(
      application_options(host, std::move(*context), program_commands(host), program_tray_services(host)), *backend);
  if (!code) {
    std::cerr << "Failed to run application: " << code.error() << "\n";
    return 101;
  }
  return *code;
}

}  // namespace ostrel
