#include "scheduler/schedule_passes.h"

#include <fmt/format.h>

#include <utility>

namespace ostrel {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::chrono::milliseconds seconds(std::int64_t s) { return std::chrono::milliseconds(s * 1000); }

std::string clock_text(const QueueTime& t) { return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second); }

bool is_trading(TradingDayTest trading_day, std::int64_t day) {
  const auto d = platform::civil_from_days(day);
  return trading_day(d.year, d.month, d.day);
}

// A run a pass aims at: its target time and the day it counts for.
using Run = QueueSchedulerState::Waited;

// What a pass does about its run: start it now, or sleep exactly `wait_seconds` towards it.
struct Approach {
  bool fire = false;
  std::optional<std::int64_t> wait_seconds;
};

// The fire-or-wait step of both passes. A wait begun by the previous pass that has come due fires
// its own run, even when the wake-up overshot the target: the sleep was for that run, and the
// next target would skip it. Otherwise the pass fires at `next`'s target, begins an exact wait
// when the target is 1 to kExactWaitWindow whole seconds away, or polls on; without a run it
// polls. A day whose run has fired never fires again.
Approach fire_or_wait(std::optional<std::int64_t>& last_run_day, std::optional<Run>& waited, std::int64_t now_ms,
                      const std::optional<Run>& next) {
  Approach a;
  auto fire = [&](std::int64_t day) {
    if (last_run_day == day) return a;
    last_run_day = day;
    a.fire = true;
    return a;
  };
  if (const auto due = std::exchange(waited, std::nullopt); due && now_ms >= due->target_ms) return fire(due->day);
  if (!next) return a;
  const std::int64_t w = (next->target_ms - now_ms) / 1000;
  if (w > kExactWaitWindow) return a;
  if (w >= 1) {
    waited = *next;
    a.wait_seconds = w;
    return a;
  }
  return fire(next->day);
}

// The queue run after `now`: today's when its time is still ahead, else tomorrow's, moved on to
// a trading day. Weekdays recur, so a trading day turns up within a week unless the calendar
// closes whole years; then there is none and the scheduler keeps polling.
std::optional<Run> next_queue_run(const QueueTime& q, const platform::LocalDateTime& now, TradingDayTest trading_day) {
  const std::int64_t queue_seconds = q.hour * 3600LL + q.minute * 60LL + q.second;
  const std::int64_t now_seconds = (now.hour * 60LL + now.minute) * 60 + now.second;
  std::int64_t run_day = local_day(now) + (queue_seconds <= now_seconds ? 1 : 0);
  int steps = 0;
  while (!is_trading(trading_day, run_day)) {
    if (++steps > 400) return std::nullopt;
    ++run_day;
  }
  return Run{run_day * kDayMs + queue_seconds * 1000, run_day};
}

// The daily run after `now`: one minute and the delay past midnight, today's while still ahead.
Run next_daily_run(std::int64_t delay_seconds, const platform::LocalDateTime& now) {
  const std::int64_t today = local_day(now);
  const std::int64_t first = today * kDayMs + (60 + delay_seconds) * 1000;
  return local_ms(now) < first ? Run{first, today} : Run{first + kDayMs, today + 1};
}

}  // namespace

std::int64_t local_day(const platform::LocalDateTime& t) { return platform::days_from_civil(t.year, t.month, t.day); }

std::int64_t local_ms(const platform::LocalDateTime& t) {
  return local_day(t) * kDayMs + ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

PassOutcome queue_time_pass(QueueSchedulerState& s, const std::optional<QueueTime>& read,
                            const platform::LocalDateTime& now, TradingDayTest trading_day) {
  PassOutcome out;
  out.sleep = kPollInterval;
  if (!read) {
    out.info_lines.push_back("未读取到队列时间，60秒后重试");
    return out;
  }
  const QueueTime q = *read;
  if (s.last_read != q) {
    out.info_lines.push_back(fmt::format("检测到队列时间更新: {}", clock_text(q)));
    s.last_read = q;
    s.waited.reset();  // the wait was for another time
  }
  const Approach a = fire_or_wait(s.last_run_day, s.waited, local_ms(now), next_queue_run(q, now, trading_day));
  if (a.wait_seconds) {
    const std::int64_t w = *a.wait_seconds;
    out.info_lines.push_back(
        fmt::format("接近队列时间 {}，精确等待 {}小时{}分钟", clock_text(q), w / 3600, w % 3600 / 60));
    out.sleep = seconds(w);
  }
  if (a.fire) {
    out.info_lines.push_back(fmt::format("队列时间 {} 到达，开始执行更新", clock_text(q)));
    out.start_job = true;
  }
  return out;
}

std::int64_t daily_delay_seconds(std::string_view identifier) {
  std::uint64_t h = 0;
  for (unsigned char b : identifier) h = h * 31 + b;
  return static_cast<std::int64_t>(h % 1800);
}

std::string daily_delay_message(std::int64_t delay) {
  return fmt::format("daily定时器随机延迟: {}分钟{}秒", delay / 60, delay % 60);
}

PassOutcome daily_timer_pass(DailyTimerState& s, const platform::LocalDateTime& now) {
  PassOutcome out;
  out.sleep = kPollInterval;
  const Approach a = fire_or_wait(s.last_run_day, s.waited, local_ms(now), next_daily_run(s.delay_seconds, now));
  if (a.wait_seconds) out.sleep = seconds(*a.wait_seconds);
  out.start_job = a.fire;
  return out;
}

bool is_wake_gap(std::chrono::milliseconds gap) { return gap.count() / 1000 >= kWakeGapSeconds; }

}  // namespace ostrel
