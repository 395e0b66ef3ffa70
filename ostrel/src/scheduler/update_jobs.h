// Update jobs: the configuration update then the data sync, with their progress reported to the
// event log and the settings page. Three kinds: scheduled (queue, daily, wake), start-up and
// manual. The busy flag admits one scheduled or manual job at a time; the start-up job ignores it.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "scheduler/update_env.h"

namespace ostrel {

// Sets the flag from false to true; false when it was already set. Of several callers at once,
// exactly one succeeds.
bool take_busy_flag(std::atomic<bool>& flag);

// The job's two steps; the program's are run_config_update and run_data_sync.
using UpdateStep = std::function<platform::Result<std::string>(const UpdateEnv& env, bool force)>;

// What every job and scheduling thread holds a copy of.
struct JobContext {
  UpdateEnv env;
  UpdateStep config_update;
  UpdateStep data_sync;
  // The process's busy flag (HostServices::update_busy in the program); must be set.
  std::atomic<bool>* busy = nullptr;
  // Starts a detached thread; a thread that cannot be created ends the process.
  std::function<void(std::function<void()>)> start_thread;
  // Keeps alive what env points to, where the context owns it.
  std::shared_ptr<void> keep_alive;
};

// The threads' start-up: platform::spawn_thread_or_exit with "failed to spawn thread".
void spawn_detached(std::function<void()> body);

// Starts `body` on a detached thread through ctx.start_thread, or spawn_detached when that is
// unset: every job and scheduling thread starts here.
void start_context_thread(const JobContext& ctx, std::function<void()> body);

enum class JobKind { scheduled, startup, manual };

// A job's whole run on the calling thread. `task` and `force` count for scheduled jobs only.
// Never throws: a step that throws counts as a failed step with the exception's text; whatever
// happens, the busy flag of a scheduled or manual job is released and the END line and the
// completion event go out, unless the program's end cut a step short (UpdateEnv's
// program_ending): the job then ends at once, without another line or event.
void run_job(const JobContext& ctx, JobKind kind, std::string_view task = {}, bool force = false) noexcept;

// Thread bodies.
void run_update_job(JobContext ctx, std::string task, bool force);
void startup_update_job(JobContext ctx);  // waits 500 ms first
void manual_update_job(JobContext ctx);

// Starts the thread of a job that holds the busy flag; when starting it throws, the flag is freed
// and the exception passed on.
void start_job_thread(const JobContext& ctx, std::function<void()> body);

// Admits a scheduled job when the busy flag is free and starts its thread; otherwise drops the
// request without a trace.
void start_update_job(const JobContext& ctx, bool force, std::string_view task);

}  // namespace ostrel
