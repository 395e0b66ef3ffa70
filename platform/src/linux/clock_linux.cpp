#include <ctime>

#include "platform/clock.h"

namespace platform {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string format_local_time(std::int64_t seconds, const char* format) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace platform
