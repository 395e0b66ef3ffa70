#include "scheduler/update_runs.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>

#include "calendar/trading_calendar.h"
#include "platform/file_stamp.h"
#include "platform/files.h"
#include "scheduler/sync_log.h"
#include "scheduler/update_log.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 3;
// What a run cut short by the program's end returns; nobody reports it.
constexpr std::string_view kProgramEnding = "the program is ending";
constexpr std::chrono::milliseconds kCheckDelay = 2s;
constexpr std::chrono::milliseconds kRetryDelay = 240s;
// A child that has not ended by then is taken for hung and killed with its process group: it
// would otherwise hold the child lock, and with it every later job, until the host exits.
constexpr std::chrono::minutes kChildTimeLimit{30};

// Holds the child lock when the environment has one. Every child run and every status-line
// write happens under it: the client rewrites sync_log.ini from its own process.
class ChildLock {
 public:
  explicit ChildLock(std::mutex* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) mutex_->lock();
  }
  ~ChildLock() {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  ChildLock(const ChildLock&) = delete;
  ChildLock& operator=(const ChildLock&) = delete;

 private:
  std::mutex* mutex_;
};

// The texts that differ between the two runs.
struct StepTexts {
  std::string_view exe;
  std::string_view verify_task;
  std::string_view missing_status;
  std::string_view start_failed;
  std::string_view retry_status;
  std::string_view exhausted_status;
  std::string_view exhausted_result;
};

constexpr StepTexts kConfigTexts{kUpdaterExe,
                                 task::config_verify,
                                 "配置更新失败-exe未找到",
                                 "执行配置程序失败: ",
                                 "配置更新失败，等待重试 (第{}次)",
                                 "配置更新失败-达最大重试次数",
                                 "在 {} 次尝试后，配置更新失败。"};
constexpr StepTexts kDataTexts{kClientExe,
                               task::data_verify,
                               "数据同步失败-exe未找到",
                               "执行同步程序失败: ",
                               "数据同步失败，等待重试 (第{}次)",
                               "数据同步失败-达最大重试次数",
                               "在 {} 次尝试后，数据同步失败。"};

struct Verified {
  std::string status;
  std::string result;
};
// Made before the child starts (so it can look at the disk as it was), called after the child
// exited with code 0 and the check delay passed; none when the check failed.
using Check = std::function<std::optional<Verified>()>;

platform::Result<std::string> run_attempts(const UpdateEnv& env, const StepTexts& texts,
                                           const std::function<Check()>& prepare_check) {
  const std::filesystem::path exe = env.data_dir / texts.exe;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    {
      ChildLock lock(env.child_lock);
      if (!platform::path_exists(exe)) {
        if (auto written = prepend_sync_log_line(env, texts.missing_status); !written)
          return platform::fail(written.error());
        return platform::fail(fmt::format("错误: {} 未找到!", exe.string()));
      }
      Check check = prepare_check();
      // Nothing a child prints is used, so none of it is kept, however much it prints.
      auto run = env.launcher->run(platform::LaunchSpec{
          .program = exe, .working_dir = env.data_dir, .timeout = kChildTimeLimit, .discard_output = true});
      // Ended by the program's own end (or never started for it): the attempt neither failed nor passed.
      if (program_ending(env)) return platform::fail(std::string(kProgramEnding));
      if (!run) return platform::fail(std::string(texts.start_failed) + run.error());
      if (run->timed_out) {
        log_update_event(env, texts.verify_task, level::info,
                         fmt::format("{} 运行超过 {} 分钟未结束，已终止", texts.exe, kChildTimeLimit.count()));
      } else if (run->exit_code == 0) {
        env.clock->sleep_for(kCheckDelay);
        if (program_ending(env)) return platform::fail(std::string(kProgramEnding));
        if (std::optional<Verified> verified = check()) {
          if (auto written = prepend_sync_log_line(env, verified->status); !written)
            return platform::fail(written.error());
          return std::move(verified->result);
        }
      }
      // The last failed attempt writes the exhausted line below instead of a retry line.
      if (attempt == kAttempts) break;
      const std::string status = fmt::format(fmt::runtime(texts.retry_status), attempt);
      if (auto written = prepend_sync_log_line(env, status); !written) return platform::fail(written.error());
    }
    // Waited without the lock: another job's child may run meanwhile.
    env.clock->sleep_for(kRetryDelay);
  }
  ChildLock lock(env.child_lock);
  if (auto written = prepend_sync_log_line(env, texts.exhausted_status); !written)
    return platform::fail(written.error());
  return platform::fail(fmt::format(fmt::runtime(texts.exhausted_result), kAttempts));
}

// The local calendar date of a moment, in the clock's own time zone: the offset between its
// local reading and its UTC reading, to the minute.
std::string local_date_of(const platform::Clock& clock, std::int64_t unix_ms) {
  constexpr std::int64_t kDayMs = 86'400'000, kMinuteMs = 60'000;
  const platform::LocalDateTime now = clock.now_local();
  const std::int64_t local_ms = platform::days_from_civil(now.year, now.month, now.day) * kDayMs +
                                ((now.hour * 60LL + now.minute) * 60 + now.second) * 1000 + now.millisecond;
  const std::int64_t offset_raw = local_ms - clock.now_unix_ms();
  const std::int64_t offset =
      (offset_raw >= 0 ? offset_raw + kMinuteMs / 2 : offset_raw - kMinuteMs / 2) / kMinuteMs * kMinuteMs;
  std::int64_t shifted = unix_ms + offset;
  std::int64_t days = shifted / kDayMs;
  if (shifted % kDayMs < 0) --days;
  return format_date(platform::civil_from_days(days));
}

std::int64_t floor_ms(std::int64_t ns) { return ns >= 0 ? ns / 1'000'000 : (ns - 999'999) / 1'000'000; }

bool is_date_text(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The database is current when its newest date is the target date or a later one.
bool reaches_target(const std::string& newest, const std::string& target) {
  if (newest.empty()) return false;
  return newest == target || (is_date_text(newest) && newest > target);
}

// The newest date in the data directory's database, whatever a search would find elsewhere.
std::string newest_stored_date(const UpdateEnv& env) {
  const std::string code = env.read_machine_code().value_or(std::string("unknown"));
  return env.query_latest_date_at(env.data_dir / "client_lhb.db", code).value_or(std::string());
}

}  // namespace

platform::Result<std::string> run_config_update(const UpdateEnv& env, bool force) {
  const std::filesystem::path config = env.data_dir / "config.ini";
  if (!force) {
    ChildLock lock(env.child_lock);
    const std::optional<platform::FileStamp> stamp = platform::file_stamp(config);
    if (stamp && local_date_of(*env.clock, floor_ms(stamp->modified_ns)) == format_date(env.clock->now_local())) {
      if (auto written = prepend_sync_log_line(env, "配置文件已是当天，跳过更新"); !written)
        return platform::fail(written.error());
      return std::string("配置文件已是当天，跳过配置更新。");
    }
  }
  return run_attempts(env, kConfigTexts, [&env, &config]() -> Check {
    // An updater that fails exits 0 as well: only a config.ini that it replaced in this
    // attempt counts, not one that anything wrote earlier today.
    const std::optional<platform::FileStamp> before = platform::file_stamp(config);
    const std::string attempt_day = format_date(env.clock->now_local());
    return [&env, &config, before, attempt_day]() -> std::optional<Verified> {
      const std::optional<platform::FileStamp> after = platform::file_stamp(config);
      if (!after) {
        log_update_event(env, task::config_verify, level::error, "无法读取config.ini文件元数据");
        return std::nullopt;
      }
      const std::string file_date = local_date_of(*env.clock, floor_ms(after->modified_ns));
      const std::string today = format_date(env.clock->now_local());
      log_update_event(env, task::config_verify, level::info,
                       fmt::format("文件修改日期: {}, 今天日期: {}", file_date, today));
      const bool replaced = !before || *before != *after;
      // A file replaced in an attempt that began before midnight carries that day's date: it is
      // as current as the update that wrote it, though the check comes after midnight.
      if (file_date != today && !(replaced && file_date == attempt_day)) {
        log_update_event(env, task::config_verify, level::info, "文件修改日期不是今天，验证失败");
        return std::nullopt;
      }
      if (!replaced) {
        log_update_event(env, task::config_verify, level::info, "配置文件未被本次更新改写，验证失败");
        return std::nullopt;
      }
      return Verified{"配置更新成功", "配置更新成功。"};
    };
  });
}

platform::Result<std::string> run_data_sync(const UpdateEnv& env, bool force) {
  if (!force) {
    const std::string target = target_data_date(env.clock->now_local());
    const std::string newest = newest_stored_date(env);
    if (reaches_target(newest, target)) {
      ChildLock lock(env.child_lock);
      if (auto written = prepend_sync_log_line(env, "数据已是最新，跳过同步"); !written)
        return platform::fail(written.error());
      return fmt::format("数据已是最新 (日期: {})，跳过数据同步。", newest);
    }
  }
  return run_attempts(env, kDataTexts, [&env]() -> Check {
    return [&env]() -> std::optional<Verified> {
      const std::string target = target_data_date(env.clock->now_local());
      const std::string newest = newest_stored_date(env);
      log_update_event(env, task::data_verify, level::info,
                       fmt::format("数据库最新日期: {}, 目标日期: {}", newest, target));
      if (!reaches_target(newest, target)) {
        log_update_event(env, task::data_verify, level::info, "数据库日期与目标日期不匹配，验证失败");
        return std::nullopt;
      }
      const std::string text = fmt::format("数据同步成功至 {}", newest);
      return Verified{text, text};
    };
  });
}

}  // namespace ostrel
