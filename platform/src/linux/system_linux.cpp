#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/system.h"
#include "platform/text.h"

namespace platform {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

std::optional<std::filesystem::path> executable_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  // A relative value (an empty one included) would name a folder below the working directory.
  auto usable = [](const std::optional<std::string>& v) {
    return v && check_utf8(*v) && std::filesystem::path(*v).is_absolute();
  };
  if (auto v = environment_variable("APPDATA"); v) {
    if (!usable(v)) return std::nullopt;
    return std::filesystem::path(*v);
  }
  if (auto v = environment_variable("XDG_CONFIG_HOME"); usable(v)) return std::filesystem::path(*v);
  if (auto v = environment_variable("HOME"); usable(v)) return std::filesystem::path(*v) / ".config";
  return std::nullopt;
}

}  // namespace platform
