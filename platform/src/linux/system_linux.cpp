#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>

#include "platform/system.h"
#include "platform/text.h"

namespace platform {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

// Written by a signal handler: lock-free, and an event descriptor that wakes the program's loop.
std::atomic<int> g_stop_request{0};
static_assert(std::atomic<int>::is_always_lock_free);
int g_stop_wakeup = -1;

void keep_stop_request(int signal) {
  const int saved = errno;
  g_stop_request.store(signal, std::memory_order_relaxed);
  const std::uint64_t one = 1;
  (void)!::write(g_stop_wakeup, &one, sizeof one);
  errno = saved;
}

}  // namespace

void hold_stop_signals() {
  if (g_stop_wakeup >= 0) return;
  g_stop_wakeup = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_stop_wakeup < 0) return;
  // All three are blocked, an ignored one too: a library's processes inherit the mask but may
  // set each signal back to its default, so under nohup a hang-up to the group would end them.
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
    sigaddset(&held, signal);
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    // Blocking alone is not enough: a library may have started a thread before main, with the
    // signals open, and one delivered there at its default would end the process. The handler
    // stays for the process's life: a loop that took the signals over and gave them back would
    // leave them at their default for a moment.
    struct sigaction keep {};
    keep.sa_handler = keep_stop_request;
    sigemptyset(&keep.sa_mask);
    keep.sa_flags = SA_RESTART;
    ::sigaction(signal, &keep, nullptr);
  }
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

int stop_request_descriptor() { return g_stop_wakeup; }

int take_stop_request() {
  std::uint64_t count = 0;
  if (g_stop_wakeup < 0 || ::read(g_stop_wakeup, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
  return g_stop_request.load(std::memory_order_relaxed);
}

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
