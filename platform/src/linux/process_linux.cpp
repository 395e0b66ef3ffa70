#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

namespace platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool runs_same_executable(std::uint32_t pid) {
  struct stat theirs {
  }, ours{};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  if (::stat(link.c_str(), &theirs) != 0 || ::stat("/proc/self/exe", &ours) != 0) return false;
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

Status terminate_process(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return fail(os_error_text(ESRCH));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(os_error_text(errno));
  return {};
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto* task = new std::function<void()>(body);
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
        (*fn)();
        return nullptr;
      },
      task);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete task;
    return fail(os_error_text(rc));
  }
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform
