/*
 * Runs the three scheduling loops on detached threads, each repeating a pass that reads the clock,
 * decides, acts and sleeps. keep_ticking repeats a pass forever; after any exception it pauses one
 * poll interval and runs a recovery step. The queue-time pass rereads config.ini every time, the
 * daily timer hashes the machine code once into its delay, and the wake watch compares monotonic
 * readings five seconds apart. Every job they start goes through start_update_job, unforced.
 */
#include "scheduler/scheduler_threads.h"

#include "calendar/trading_calendar.h"
#include "scheduler/update_log.h"

namespace ostrel {
namespace {

// A scheduling thread outlives any fault of one pass: it waits a poll interval, lets the loop
// set itself right (`after_fault`) and goes on.
template <class Tick, class AfterFault>
[[noreturn]] void keep_ticking(const JobContext& ctx, Tick tick, AfterFault after_fault) {
  for (;;) {
    try {
      tick();
    } catch (...) {
      // A fault during the pause or the recovery step is also dropped, so the loop never ends by
      // an exception.
      try {
        ctx.env.clock->sleep_for(kPollInterval);
        after_fault();
      } catch (...) {
      }
    }
  }
}

template <class Tick>
[[noreturn]] void keep_ticking(const JobContext& ctx, Tick tick) {
  keep_ticking(ctx, tick, [] {});
}

}  // namespace

void queue_time_tick(const JobContext& ctx, QueueSchedulerState& state) {
  const UpdateEnv& env = ctx.env;
  // Reading the file on every pass picks up a time changed by the configuration updater;
  // queue_time_pass then logs it and drops any wait begun for the old time.
  const auto read = read_queue_time(env.data_dir / "config.ini");
  const auto out = queue_time_pass(state, read, env.clock->now_local(), is_trading_day);
  for (const auto& line : out.info_lines) log_update_event(env, task::queue, level::info, line);
  if (out.start_job) start_update_job(ctx, false, task::queue);
  env.clock->sleep_for(out.sleep);
}

void queue_time_scheduler(JobContext ctx) {
  QueueSchedulerState state;
  keep_ticking(ctx, [&] { queue_time_tick(ctx, state); });
}

void spawn_queue_time_scheduler(JobContext ctx) {
  start_context_thread(ctx, [ctx] { queue_time_scheduler(ctx); });
}

DailyTimerState start_daily_timer(const JobContext& ctx) {
  const UpdateEnv& env = ctx.env;
  std::string identifier = "default";
  // A reader that is not set, or one that returns no code, leaves the identifier as "default".
  if (env.read_machine_code) {
    if (auto code = env.read_machine_code()) identifier = std::move(*code);
  }
  DailyTimerState state;
  state.delay_seconds = daily_delay_seconds(identifier);
  log_update_event(env, task::daily, level::info, daily_delay_message(state.delay_seconds));
  return state;
}

void daily_timer_tick(const JobContext& ctx, DailyTimerState& state) {
  const auto out = daily_timer_pass(state, ctx.env.clock->now_local());
  if (out.start_job) start_update_job(ctx, false, task::daily);
  ctx.env.clock->sleep_for(out.sleep);
}

void daily_update_timer(JobContext ctx) {
  DailyTimerState state;
  try {
    state = start_daily_timer(ctx);
  } catch (...) {
    // If the read or the log line throws, the delay still comes from "default", so the timer runs
    // with only the log line lost.
    state.delay_seconds = daily_delay_seconds("default");
  }
  keep_ticking(ctx, [&] { daily_timer_tick(ctx, state); });
}

void spawn_daily_update_timer(JobContext ctx) {
  start_context_thread(ctx, [ctx] { daily_update_timer(ctx); });
}

std::atomic<bool>& wake_check_busy() {
  static std::atomic<bool> flag{false};
  return flag;
}

WakeWatchState start_wake_watch(const JobContext& ctx) { return {ctx.env.clock->monotonic()}; }

bool wake_watch_tick(const JobContext& ctx, WakeWatchState& state, std::atomic<bool>& check_busy) {
  const UpdateEnv& env = ctx.env;
  env.clock->sleep_for(kWakeTick);
  const auto gap = env.clock->monotonic() - state.previous;
  state.previous = env.clock->monotonic();
  // A normal tick measures about 5 s. A machine asleep for ten minutes measures about 605 s, which
  // is at least 61 s and so counts as a wake.
  if (!is_wake_gap(gap)) return false;
  // If the flag is already held, the wake is skipped. Previous has already moved on, so the same
  // gap is not reported again.
  if (!take_busy_flag(check_busy)) return false;
  // Clear releases the flag on every way out of this function, including an exception from the
  // log, the events or the job.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.exchange(false); }
  } clear{check_busy};
  log_update_event(env, task::wake, level::start, "开始执行");
  emit_update_event(env, event_type::start, "系统唤醒，开始检查数据", task::wake);
  start_update_job(ctx, false, task::wake);
  emit_update_event(env, event_type::success, "系统唤醒检查执行完毕", task::wake);
  log_update_event(env, task::wake, level::end, "执行完成");
  return true;
}

void wake_watch_loop(JobContext ctx) {
  WakeWatchState state = start_wake_watch(ctx);
  // The pause after a fault is no sleep of the machine: measure from its end.
  keep_ticking(
      ctx, [&] { wake_watch_tick(ctx, state, wake_check_busy()); },
      [&] { state.previous = ctx.env.clock->monotonic(); });
}

void spawn_wake_watch(JobContext ctx) {
  start_context_thread(ctx, [ctx] { wake_watch_loop(ctx); });
}

}  // namespace ostrel
