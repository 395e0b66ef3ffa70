/*
 * Linux process helpers: the current process id, whether another process runs the same executable
 * file, ending a process with SIGKILL, sleeping, and running a function on a new thread with a
 * chosen stack size while the caller waits for it.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

namespace platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

namespace {

std::optional<std::string> read_link(const std::string& link) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink adds no terminator, and a result that fills the whole buffer may be cut short, so it
  // is refused along with an error or an empty result.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

bool runs_same_executable(std::uint32_t pid) {
  struct stat theirs {
  }, ours{};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // stat follows both /proc links, so equal device and inode numbers mean the two processes run
  // the same file.
  if (::stat(link.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 && theirs.st_dev == ours.st_dev &&
      theirs.st_ino == ours.st_ino)
    return true;
  // An update that put a new file in the old one's place leaves the running process with the old,
  // now unlinked file, which the kernel names "<path> (deleted)": the same program all the same.
  const auto their_path = read_link(link), our_path = read_link("/proc/self/exe");
  return their_path && our_path && (*their_path == *our_path || *their_path == *our_path + " (deleted)");
}

Status terminate_process(std::uint32_t pid) {
  // A pid of 0 would signal the whole process group, and one above INT32_MAX would turn negative
  // as a pid_t, which kill treats as a group; both report ESRCH instead.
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
  // The copy lives on the heap: the thread's lambda takes it over and frees it, and the failure
  // branch deletes it when no thread started.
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
