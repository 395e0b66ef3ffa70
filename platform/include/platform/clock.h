// Wall-clock time in the local time zone.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Seconds since 1970-01-01 00:00:00 UTC.
std::int64_t now_seconds();

// strftime-formatted local time of `seconds` (e.g. "%Y-%m-%d %H:%M:%S").
std::string format_local_time(std::int64_t seconds, const char* format);

}  // namespace platform
