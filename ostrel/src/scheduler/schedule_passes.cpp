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
  auto fire = [&](std::int64_t day) {
    if (s.last_run_day == day) return;
    out.info_lines.push_back(fmt::format("队列时间 {} 到达，开始执行更新", clock_text(q)));
    out.start_job = true;
    s.last_run_day = day;
  };

  const std::int64_t now_ms = local_ms(now);
  const auto waited = std::exchange(s.waited, std::nullopt);
  if (waited && now_ms >= waited->target_ms) {
    fire(waited->day);
    return out;
  }

  const std::int64_t queue_seconds = q.hour * 3600LL + q.minute * 60LL + q.second;
  const std::int64_t now_seconds = (now.hour * 60LL + now.minute) * 60 + now.second;
  std::int64_t run_day = local_day(now) + (queue_seconds <= now_seconds ? 1 : 0);
  // Weekdays recur, so a trading day turns up within a week unless the calendar closes whole
  // years; then the scheduler keeps polling.
  int steps = 0;
  while (!is_trading(trading_day, run_day)) {
    if (++steps > 400) return out;
    ++run_day;
  }
  const std::int64_t target_ms = run_day * kDayMs + queue_seconds * 1000;
  const std::int64_t w = (target_ms - now_ms) / 1000;
  if (w > kExactWaitWindow) return out;
  if (w >= 1) {
    out.info_lines.push_back(
        fmt::format("接近队列时间 {}，精确等待 {}小时{}分钟", clock_text(q), w / 3600, w % 3600 / 60));
    s.waited = QueueSchedulerState::Waited{target_ms, run_day};
    out.sleep = seconds(w);
    return out;
  }
  fire(run_day);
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
  auto fire = [&](std::int64_t day) {
    if (s.last_run_day == day) return;
    out.start_job = true;
    s.last_run_day = day;
  };

  const std::int64_t now_ms = local_ms(now);
  const auto waited = std::exchange(s.waited, std::nullopt);
  if (waited && now_ms >= waited->target_ms) {
    fire(waited->day);
    return out;
  }

  const std::int64_t today = local_day(now);
  const std::int64_t offset_ms = (60 + s.delay_seconds) * 1000;
  const std::int64_t first = today * kDayMs + offset_ms;
  const std::int64_t target = now_ms < first ? first : first + kDayMs;
  const std::int64_t target_day = now_ms < first ? today : today + 1;
  const std::int64_t w = (target - now_ms) / 1000;
  if (w > kExactWaitWindow) return out;
  if (w >= 1) {
    s.waited = QueueSchedulerState::Waited{target, target_day};
    out.sleep = seconds(w);
    return out;
  }
  fire(target_day);
  return out;
}

bool is_wake_gap(std::chrono::milliseconds gap) { return gap.count() / 1000 >= kWakeGapSeconds; }

}  // namespace ostrel
