#include "scheduler/update_jobs.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "platform/threads.h"
#include "scheduler/update_log.h"

namespace ostrel {
namespace {

struct JobTexts {
  std::string task;
  bool force;
  std::string start_message;
  bool event_before_log;  // order of a step failure's event and log line
};

JobTexts texts_of(JobKind kind, std::string_view task, bool force) {
  switch (kind) {
    case JobKind::startup:
      return {"startup", true, "应用启动，开始强制更新", false};
    case JobKind::manual:
      return {"manual", true, "用户手动启动更新", false};
    case JobKind::scheduled:
      break;
  }
  return {std::string(task), force, fmt::format("开始 {} 更新任务", task), true};
}

// The prefix of a failed job's final message.
std::string_view failure_prefix(JobKind kind) noexcept {
  return kind == JobKind::startup ? "启动更新失败: " : "更新失败: ";
}

// A step that throws fails with the exception's text instead of ending the job.
platform::Result<std::string> guarded_step(const UpdateStep& step, const UpdateEnv& env, bool force) {
  try {
    if (!step) return platform::fail("更新步骤不可用");
    return step(env, force);
  } catch (const std::exception& e) {
    return platform::fail(e.what());
  } catch (...) {
    return platform::fail("未知错误");
  }
}

// Releases the busy flag once: at the job's outcome, or on the way out after a fault.
class BusyRelease {
 public:
  explicit BusyRelease(std::atomic<bool>* flag) : flag_(flag) {}
  ~BusyRelease() { release(); }
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;
  void release() noexcept {
    if (flag_ != nullptr) std::exchange(flag_, nullptr)->exchange(false);
  }

 private:
  std::atomic<bool>* flag_;
};

// The reports of a job's fault path and of its end. What fails in them (a clock, memory, the
// sink) is dropped, so nothing keeps a job from sending its last line and its completion.
void log_or_drop(const UpdateEnv& env, std::string_view task, std::string_view level,
                 std::string_view message) noexcept {
  try {
    log_update_event(env, task, level, message);
  } catch (...) {
  }
}

void emit_or_drop(const UpdateEnv& env, std::string_view event_type, std::string_view message,
                  std::string_view task) noexcept {
  try {
    emit_update_event(env, event_type, message, task);
  } catch (...) {
  }
}

void send_or_drop(const UpdateEnv& env, std::string_view event, std::string_view text) noexcept {
  if (env.events == nullptr) return;
  try {
    env.events->emit(event, platform::gui::Json(std::string(text)));
  } catch (...) {
  }
}

// The text of the exception being handled. The pointer lives as long as that handler runs: the
// rethrow below neither copies the exception nor ends its life.
const char* fault_text() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

// Called from the handler of a fault outside the steps: the job fails with the exception's text,
// logged bare and sent with the job's prefix, as a failed step would end it. Returns the final
// message (empty when even that cannot be made).
std::string report_fault(const UpdateEnv& env, std::string_view task, std::string_view prefix) noexcept {
  const std::string_view what = fault_text();
  std::string final_message;
  try {
    final_message = fmt::format("{}{}", prefix, what);
  } catch (...) {
  }
  log_or_drop(env, task, level::error, what);
  emit_or_drop(env, event_type::error, final_message, task);
  return final_message;
}

}  // namespace

bool take_busy_flag(std::atomic<bool>& flag) {
  bool expected = false;
  return flag.compare_exchange_strong(expected, true);
}

void spawn_detached(std::function<void()> body) { platform::spawn_thread_or_exit(std::move(body)); }

void start_context_thread(const JobContext& ctx, std::function<void()> body) {
  if (ctx.start_thread)
    ctx.start_thread(std::move(body));
  else
    spawn_detached(std::move(body));
}

void run_job(const JobContext& ctx, JobKind kind, std::string_view task_arg, bool force_arg) noexcept {
  using namespace std::chrono_literals;
  const UpdateEnv& env = ctx.env;
  BusyRelease busy(kind == JobKind::startup ? nullptr : ctx.busy);
  std::string task;
  std::string final_message;
  try {
    const JobTexts t = texts_of(kind, task_arg, force_arg);
    task = t.task;
    if (kind == JobKind::startup) env.clock->sleep_for(500ms);
    log_update_event(env, task, level::start, "开始执行");
    emit_update_event(env, event_type::start, t.start_message, task);

    auto report_step_failure = [&](const std::string& text) {
      if (t.event_before_log) emit_update_event(env, event_type::error, text, task);
      log_update_event(env, task, level::error, text);
      if (!t.event_before_log) emit_update_event(env, event_type::error, text, task);
    };
    emit_update_event(env, event_type::progress, "正在更新配置...", task);
    // A step that the program's end cut short is not judged: the job ends there without a word.
    const auto config = guarded_step(ctx.config_update, env, t.force);
    if (program_ending(env)) return;
    if (!config) report_step_failure(fmt::format("配置更新失败: {}", config.error()));
    emit_update_event(env, event_type::progress, "正在同步数据...", task);
    const auto data = guarded_step(ctx.data_sync, env, t.force);
    if (program_ending(env)) return;
    if (!data) report_step_failure(fmt::format("数据同步失败: {}", data.error()));

    // The flag is freed after the outcome's line and before its event: a new job may be admitted
    // while this one still sends its last reports.
    if (!config || !data) {
      const std::string& e = !config ? config.error() : data.error();
      log_update_event(env, task, level::error, e);
      busy.release();
      final_message = fmt::format("{}{}", failure_prefix(kind), e);
      emit_update_event(env, event_type::error, final_message, task);
    } else {
      final_message = fmt::format("{}; {}", *config, *data);
      log_update_event(env, task, level::success, final_message);
      busy.release();
      emit_update_event(env, event_type::success, final_message, task);
    }
  } catch (...) {
    // A fault outside the steps (out of memory, a failing clock): the job still ends as a
    // failure, frees the flag and sends its last line and completion below.
    busy.release();
    final_message = report_fault(env, task, failure_prefix(kind));
  }
  log_or_drop(env, task, level::end, "执行完成");
  if (kind == JobKind::startup)
    send_or_drop(env, "startup_update_completed", "启动时强制更新完成");
  else
    send_or_drop(env, "update_completed", final_message);
}

void run_update_job(JobContext ctx, std::string task, bool force) { run_job(ctx, JobKind::scheduled, task, force); }
void startup_update_job(JobContext ctx) { run_job(ctx, JobKind::startup); }
void manual_update_job(JobContext ctx) { run_job(ctx, JobKind::manual); }

void start_job_thread(const JobContext& ctx, std::function<void()> body) {
  try {
    start_context_thread(ctx, std::move(body));
  } catch (...) {
    ctx.busy->exchange(false);  // no job runs that could free it
    throw;
  }
}

void start_update_job(const JobContext& ctx, bool force, std::string_view task) {
  if (!take_busy_flag(*ctx.busy)) return;
  start_job_thread(ctx, [ctx, task = std::string(task), force] { run_update_job(ctx, task, force); });
}

}  // namespace ostrel
