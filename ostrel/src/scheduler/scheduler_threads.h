// The three scheduling threads: the queue-time scheduler, the daily timer and the wake watch.
// Each pass is one function (read, decide, act, sleep) that tests run on a virtual clock; the
// thread bodies repeat it for the life of the process.
#pragma once
#include <atomic>
#include <chrono>

#include "scheduler/schedule_passes.h"
#include "scheduler/update_jobs.h"

namespace ostrel {

// Reads config.ini's queue time, logs the pass's INFO lines under "queue", starts an unforced
// "queue" job when it fires, then sleeps.
void queue_time_tick(const JobContext& ctx, QueueSchedulerState& state);
[[noreturn]] void queue_time_scheduler(JobContext ctx);
void spawn_queue_time_scheduler(JobContext ctx);

// Reads the identifier ("default" when it cannot be read), computes the delay and logs it.
DailyTimerState start_daily_timer(const JobContext& ctx);
void daily_timer_tick(const JobContext& ctx, DailyTimerState& state);
[[noreturn]] void daily_update_timer(JobContext ctx);
void spawn_daily_update_timer(JobContext ctx);

// Held while the wake watch handles a wake; touched by the wake watch alone.
std::atomic<bool>& wake_check_busy();

struct WakeWatchState {
  std::chrono::milliseconds previous;  // monotonic reading of the last tick
};
WakeWatchState start_wake_watch(const JobContext& ctx);
// Sleeps one tick; on a gap of 61 s or more reports the wake and starts an unforced "wake" job.
// True when it handled a wake.
bool wake_watch_tick(const JobContext& ctx, WakeWatchState& state, std::atomic<bool>& check_busy);
[[noreturn]] void wake_watch_loop(JobContext ctx);
void spawn_wake_watch(JobContext ctx);

}  // namespace ostrel
