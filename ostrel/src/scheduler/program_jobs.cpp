/*
 * Builds the job context that the running host gives each update thread, and the four starters
 * that launch those threads. Each context sends events through its own AppEventSink. It reads the
 * machine code and the latest record dates through lambdas, and it points at the host's busy flag.
 * The child lock is a function-local static, so every context from every starter shares it.
 */
#include "scheduler/program_jobs.h"

#include <memory>
#include <mutex>

#include "scheduler/app_event_sink.h"
#include "settings/config_ini.h"
#include "common/paths.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "records/record_queries.h"
#include "scheduler/scheduler_threads.h"
#include "scheduler/update_log.h"
#include "scheduler/update_runs.h"

namespace ostrel {

JobContext program_job_context(const platform::gui::AppHandle& app, HostServices& host) {
  // Never two child programs at once, whichever jobs run them.
  static std::mutex child_lock;
  // The sink is held through a shared pointer so that keep_alive keeps it alive while any copy of
  // the context exists; env stores only its raw pointer.
  auto sink = std::make_shared<AppEventSink>(app);
  JobContext ctx;
  ctx.env =
      UpdateEnv{&platform::system_clock(),
                &platform::system_launcher(),
                sink.get(),
                data_dir(),
                update_events_log_path(),
                [] { return read_machine_code(); },
                [](const std::string& machine_code) { return query_latest_date(resolve_db_path(), machine_code); },
                [](const std::filesystem::path& db, const std::string& machine_code) {
                  return query_latest_date(db.string(), machine_code);
                },
                &child_lock};
  ctx.config_update = run_config_update;
  ctx.data_sync = run_data_sync;
  ctx.busy = &host.update_busy;
  ctx.start_thread = spawn_detached;
  ctx.keep_alive = std::move(sink);
  return ctx;
}

std::vector<std::function<void(platform::gui::AppHandle)>> update_thread_starters(HostServices& host) {
  using platform::gui::AppHandle;
  HostServices* services = &host;
  return {
      [services](AppHandle app) {
        // The thread lambda captures its own copy of the context, sink owner included, so nothing
        // it needs is tied to this starter's frame.
        const JobContext ctx = program_job_context(app, *services);
        ctx.start_thread([ctx] { startup_update_job(ctx); });
      },
      [services](AppHandle app) { spawn_daily_update_timer(program_job_context(app, *services)); },
      [services](AppHandle app) { spawn_queue_time_scheduler(program_job_context(app, *services)); },
      [services](AppHandle app) { spawn_wake_watch(program_job_context(app, *services)); },
  };
}

}  // namespace ostrel
