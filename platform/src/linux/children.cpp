#include "children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace platform::children {
namespace {

// Never destroyed: job threads may still start or wait for children while the process exits.
std::mutex& list_mutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}
std::set<pid_t>& running() {
  static std::set<pid_t>& pids = *new std::set<pid_t>;
  return pids;
}

// Puts `from` on descriptor `to`, open across exec (dup2 onto itself would keep close-on-exec).
bool place(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

[[noreturn]] void report_and_exit(int report_fd) {
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// The child's side between fork and exec: async-signal-safe calls only. Every signal is blocked
// on entry (see start), so none of the parent's handlers runs here before they are reset.
[[noreturn]] void become_child(const Start& s, pid_t parent, const sigset_t& mask, int report_fd) {
  // A handler of the parent's means nothing here, and an ignored SIGPIPE would stay ignored
  // across exec; other ignored signals stay ignored, as across any exec.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0) continue;  // the C library's own signals
    if (sig == SIGPIPE || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
      action = {};
      action.sa_handler = SIG_DFL;
      ::sigaction(sig, &action, nullptr);
    }
  }
  if (::setpgid(0, 0) != 0) report_and_exit(report_fd);
  // Nothing else ends a child when its parent is killed outright. The signal comes when the
  // thread that forked ends; if the parent died before this call, it would never come.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report_fd);
  if (::getppid() != parent) ::_exit(127);
  if (!place(s.stdin_fd, 0) || !place(s.stdout_fd, 1) || !place(s.stderr_fd, 2)) report_and_exit(report_fd);
  if (s.working_dir != nullptr && ::chdir(s.working_dir) != 0) report_and_exit(report_fd);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::execve(s.program, s.argv, s.envp);
  report_and_exit(report_fd);
}

}  // namespace

std::expected<pid_t, int> start(const Start& s) {
  // Closed by a successful exec; else the child writes its errno into it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  const pid_t parent = ::getpid();
  // Blocked across the fork: a handler of this process (GLib's writes to the main loop's wake-up
  // descriptor, which the child shares) must not run in the child before the child reset it.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  // The child starts with the caller's mask but for the requests to stop, which a program may
  // hold for its own loop (hold_stop_signals).
  sigset_t child_mask = mask;
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) sigdelset(&child_mask, sig);
  pid_t pid = -1;
  int fork_error = 0;
  {
    // Held from the fork to the listing: kill_all_groups never misses a child that exists.
    std::lock_guard lock(list_mutex());
    pid = ::fork();
    if (pid == 0) become_child(s, parent, child_mask, report[1]);
    fork_error = errno;
    if (pid > 0) {
      // Set on both sides, so that the group exists once the child is listed, whichever runs first.
      ::setpgid(pid, pid);
      running().insert(pid);
    }
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }
  int child_error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof child_error)) return pid;
  unlist(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(child_error);
}

void unlist(pid_t pid) {
  std::lock_guard lock(list_mutex());
  running().erase(pid);
}

void kill_all_groups() {
  std::lock_guard lock(list_mutex());
  for (pid_t pid : running()) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it left its group
  }
}

}  // namespace platform::children
