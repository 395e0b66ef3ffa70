/*
 * Wall-clock and boot-time readings for the platform layer on Linux: free functions for the Unix
 * time in seconds and for formatting it in local time, and a Clock whose one instance system_clock
 * hands out and never frees.
 */
#include <time.h>

#include <ctime>
#include <thread>

#include "platform/clock.h"

namespace platform {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string format_local_time(std::int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[128];
  // strftime returns 0 when the result does not fit in the 128 bytes, so an overlong result comes
  // back as an empty string, not a cut one.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

namespace {

class SystemClock final : public Clock {
 public:
  LocalDateTime now_local() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted; the milliseconds are the
    // nanoseconds divided down, e.g. 123456789 ns gives 123.
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min,         local.tm_sec,     static_cast<int>(ts.tv_nsec / 1'000'000),
                         local.tm_wday};
  }

  std::int64_t now_unix_ms() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds and nanoseconds are joined into one count, e.g. 2 s and 345678901 ns give 2345 ms.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  }

  // CLOCK_BOOTTIME, unlike CLOCK_MONOTONIC (steady_clock), includes time spent suspended.
  std::chrono::milliseconds monotonic() const override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
  }

  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: detached threads sleep on it until the process ends, also while exit()
  // runs the static destructors.
  static SystemClock& clock = *new SystemClock;
  return clock;
}

}  // namespace platform
