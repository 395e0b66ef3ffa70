// A clock for tests: time stands still until the test (or a sleep) moves it.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace testsupport {

// Wall and monotonic time advance together on sleep_for and advance(); set_local() moves the
// wall clock alone (a user changing the time), suspend() moves both without a sleep (the machine
// slept). The wall clock has no time zone: local time is the UTC reading of now_unix_ms().
class VirtualClock final : public platform::Clock {
 public:
  using ms = std::chrono::milliseconds;

  explicit VirtualClock(const platform::LocalDateTime& start) { set_local(start); }

  platform::LocalDateTime now_local() const override {
    std::lock_guard lock(mutex_);
    const std::int64_t day_ms = 86'400'000;
    std::int64_t days = wall_ms_ / day_ms, rest = wall_ms_ % day_ms;
    if (rest < 0) rest += day_ms, --days;
    platform::LocalDateTime t = platform::civil_from_days(days);
    t.hour = static_cast<int>(rest / 3'600'000);
    t.minute = static_cast<int>(rest / 60'000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
  }
  std::int64_t now_unix_ms() const override {
    std::lock_guard lock(mutex_);
    return wall_ms_;
  }
  ms monotonic() const override {
    std::lock_guard lock(mutex_);
    return ms(mono_ms_);
  }
  // Records the request; time moves by what on_sleep returns (the request itself by default,
  // so a test can make sleeps overshoot or come back early).
  void sleep_for(ms duration) override {
    ms step = duration;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
    }
    if (on_sleep) step = on_sleep(duration);
    advance(step);
  }

  void advance(ms d) {
    std::lock_guard lock(mutex_);
    wall_ms_ += d.count();
    mono_ms_ += d.count();
  }
  void suspend(ms d) { advance(d); }
  void set_local(const platform::LocalDateTime& t) {
    std::lock_guard lock(mutex_);
    wall_ms_ = platform::days_from_civil(t.year, t.month, t.day) * 86'400'000 +
               ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
  }
  std::vector<ms> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  std::function<ms(ms)> on_sleep;

 private:
  mutable std::mutex mutex_;
  std::int64_t wall_ms_ = 0;
  std::int64_t mono_ms_ = 1'000'000;
  std::vector<ms> sleeps_;
};

}  // namespace testsupport
