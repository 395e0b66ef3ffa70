// Time: the wall clock in the local time zone, a monotonic clock that keeps counting while the
// machine sleeps, and sleeping. Program code that waits or schedules takes a Clock so that tests
// can drive time (testsupport's VirtualClock).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// Seconds since 1970-01-01 00:00:00 UTC.
std::int64_t now_seconds();

// strftime-formatted local time of `seconds` (e.g. "%Y-%m-%d %H:%M:%S").
std::string format_local_time(std::int64_t seconds, const char* format);

// A broken-down local date and time.
struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;  // 0 = Sunday ... 6 = Saturday

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (with the weekday filled in).
// Pure calendar arithmetic, no time zone: usable for date steps on local dates.
std::int64_t days_from_civil(int year, int month, int day);
LocalDateTime civil_from_days(std::int64_t days);

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall clock as local date and time.
  virtual LocalDateTime now_local() const = 0;
  // The wall clock as milliseconds since 1970-01-01 UTC.
  virtual std::int64_t now_unix_ms() const = 0;
  // A clock that only moves forward and keeps counting while the machine is suspended (the
  // wall clock can jump; this one cannot). Its origin means nothing.
  virtual std::chrono::milliseconds monotonic() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The machine's clocks. Thread-safe; lives as long as the process.
Clock& system_clock();

}  // namespace platform
