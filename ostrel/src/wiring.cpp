/*
 * Wires the program's real parts into the host. Each update job context gets the system clock and
 * launcher, an event sink bound to the app handle, the data directory's paths, and lambdas that
 * read the identifier and query the newest stored date. The same factory serves the page commands
 * and every tray background update thread. All contexts share one static mutex, so child programs
 * never overlap, whichever thread starts them. application_options hands the windows, assets,
 * set-up, command dispatch and close handling to the GUI layer; closing a window only hides it.
 */
#include "wiring.h"

#include <memory>
#include <mutex>

#include "common/paths.h"
#include "frame/page_assets.h"
#include "overlay/overlay_watch.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "records/record_queries.h"
#include "scheduler/app_event_sink.h"
#include "scheduler/scheduler_threads.h"
#include "scheduler/update_log.h"
#include "scheduler/update_runs.h"
#include "settings/config_ini.h"

namespace ostrel {

JobContext program_job_context(const AppHandle& app, HostServices& host) {
  // Never two child programs at once, whichever jobs run them.
  static std::mutex child_lock;
  // env.events takes the raw pointer before the shared pointer is moved into keep_alive, so each
  // context copy keeps alive the sink it points at.
  auto sink = std::make_shared<AppEventSink>(app);
  UpdateEnv env{
      .clock = &platform::system_clock(),
      .launcher = &platform::system_launcher(),
      .events = sink.get(),
      .data_dir = data_dir(),
      .event_log_path = update_events_log_path(),
      .read_machine_code = [] { return read_machine_code(); },
      // The sync-log command shows the database that the other commands and the overlay find.
      .query_latest_date =
          [](const std::string& machine_code) { return query_latest_date(resolve_db_path(), machine_code); },
      // The data-sync run names the data directory's database itself.
      .query_latest_date_at =
          [](const std::filesystem::path& db, const std::string& machine_code) {
            return query_latest_date(db.string(), machine_code);
          },
      .child_lock = &child_lock,
  };
  return JobContext{
      .env = std::move(env),
      .config_update = run_config_update,
      .data_sync = run_data_sync,
      .busy = &host.update_busy,
      .start_thread = spawn_detached,
      .keep_alive = std::move(sink),
  };
}

CommandTable program_commands(HostServices& host) {
  // The host is captured by reference and must outlive the command table.
  return page_commands(host, [&host](const AppHandle& app) { return program_job_context(app, host); });
}

TrayServices program_tray_services(HostServices& host) {
  HostServices* services = &host;
  TrayServices tray;
  // The data directory is looked up again on each call.
  tray.read_overlay_flags = [] { return read_overlay_flags(data_dir() / "config.ini"); };
  tray.set_overlay_flags = [services](const AppHandle& app, bool analysis, bool minutes) {
    return set_overlay_flags(app, *services, analysis, minutes);
  };
  // Each update thread gets a context of its own over the handle that set-up passes.
  tray.background_threads = {
      [services](AppHandle) {
        // The watch gets lambdas, so it re-resolves the database path and re-reads the identifier
        // whenever it needs them, rather than a value fixed at start.
        spawn_overlay_watch(
            {.db_path = [] { return resolve_db_path(); }, .machine_code = [] { return read_machine_code(); }},
            services->overlay_flags);
      },
      [services](AppHandle app) {
        const JobContext ctx = program_job_context(app, *services);
        // The lambda holds its own copy of the context, so the thread keeps the sink and the
        // environment alive after this scope ends.
        start_context_thread(ctx, [ctx] { startup_update_job(ctx); });
      },
      [services](AppHandle app) { spawn_daily_update_timer(program_job_context(app, *services)); },
      [services](AppHandle app) { spawn_queue_time_scheduler(program_job_context(app, *services)); },
      [services](AppHandle app) { spawn_wake_watch(program_job_context(app, *services)); },
  };
  return tray;
}

void handle_window_event(const AppHandle& app, platform::gui::WindowEvent& event) {
  if (event.kind != platform::gui::WindowEventKind::close_requested) return;
  // Cancelling the close keeps the window and its page, so it can be shown again; a failure to
  // hide is ignored.
  event.prevent_default = true;
  (void)app.hide_window(event.window);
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
  // The tray services are moved into the set-up lambda, while the host is held by reference and
  // must outlive the application.
  options.setup = [&host, services = std::move(services)](const AppHandle& app) {
    return setup_app(app, host, services);
  };
  options.on_command = [commands = std::move(commands)](const AppHandle& app, platform::gui::CommandCall& call) {
    // The table is moved into the handler, which owns it from here on.
    return dispatch_command(app, call, commands);
  };
  options.on_window_event = handle_window_event;
  return options;
}

}  // namespace ostrel
