// One pass of each scheduling loop as a pure function of its state, what it read and the time:
// the thread bodies only carry out what a pass returns (log lines, a job start, a sleep), so
// tests can run weeks of passes on a virtual clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "scheduler/queue_time.h"

namespace ostrel {

// Wall-clock arithmetic is done on local dates and times directly, in milliseconds since
// 1970-01-01 00:00 local time.
std::int64_t local_ms(const platform::LocalDateTime& t);
std::int64_t local_day(const platform::LocalDateTime& t);

inline constexpr std::chrono::seconds kPollInterval{60};
inline constexpr std::int64_t kExactWaitWindow = 300;  // whole seconds, 1 to this many

struct PassOutcome {
  std::vector<std::string> info_lines;  // logged at level INFO, before the job starts
  bool start_job = false;
  std::chrono::milliseconds sleep{0};
};

// The days that the queue run may fall on (is_trading_day in the program).
using TradingDayTest = bool (*)(int year, int month, int day);

struct QueueSchedulerState {
  std::optional<QueueTime> last_read;
  std::optional<std::int64_t> last_run_day;
  // The target of the exact wait just begun. A wake-up that lands on or after it (a sleep that
  // overshot) still serves that target instead of passing on to the next run day.
  struct Waited {
    std::int64_t target_ms;
    std::int64_t day;
  };
  std::optional<Waited> waited;
};

PassOutcome queue_time_pass(QueueSchedulerState& state, const std::optional<QueueTime>& read,
                            const platform::LocalDateTime& now, TradingDayTest trading_day);

// The per-installation delay of the daily run: the identifier's bytes hashed as h = h * 31 + b
// (wrapping at 2^64), modulo 1800; in seconds.
std::int64_t daily_delay_seconds(std::string_view identifier);
// "daily定时器随机延迟: {}分钟{}秒"
std::string daily_delay_message(std::int64_t delay_seconds);

struct DailyTimerState {
  std::int64_t delay_seconds = 0;
  std::optional<std::int64_t> last_run_day;
  std::optional<QueueSchedulerState::Waited> waited;  // as for the queue-time scheduler
};

// Logs nothing: the daily timer writes only its delay line, once at start.
PassOutcome daily_timer_pass(DailyTimerState& state, const platform::LocalDateTime& now);

inline constexpr std::chrono::seconds kWakeTick{5};
inline constexpr std::int64_t kWakeGapSeconds = 61;

// A gap between two monotonic readings of the wake watch of 61 whole seconds or more: the
// machine slept, or the thread was held up that long.
bool is_wake_gap(std::chrono::milliseconds gap);

}  // namespace ostrel
