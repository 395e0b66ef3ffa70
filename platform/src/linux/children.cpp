#include "children.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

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
// The children this process had at its first moment, each by its id and start time (an id alone
// may since name another process). Written once before any thread starts, read at the end.
std::set<std::pair<pid_t, unsigned long long>>& inherited() {
  static std::set<std::pair<pid_t, unsigned long long>>& children = *new std::set<std::pair<pid_t, unsigned long long>>;
  return children;
}

// Set, under the list's lock, before the groups are killed: a run that returns after it was cut
// short by the program's end, and no child starts from then on.
std::atomic<bool> g_ending{false};

// How long the program's end waits for what it killed to be gone: SIGKILL ends a process at its
// next step, but a busy machine may take a while to give it one.
constexpr std::chrono::seconds kEndWait{10};
// The web engine's processes are many-threaded and map much memory: ending one takes longer.
constexpr std::chrono::seconds kOtherChildrenWait{30};

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A process's state, parent, process group and start time (clock ticks after boot), from /proc;
// false once it is gone.
struct ProcessStat {
  char state = '?';
  pid_t parent = 0, group = 0;
  unsigned flags = 0;  // the kernel's PF_* flags of its first thread
  unsigned long long start_time = 0;
};
bool read_stat(pid_t pid, ProcessStat& out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char line[1024];
  const std::size_t n = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[n] = '\0';
  // pid (command) state parent group ...: the command may hold anything, so read after its last ')'.
  const char* after = nullptr;
  for (const char* c = line; *c != '\0'; ++c)
    if (*c == ')') after = c + 1;
  int parent = 0, group = 0;
  // state parent group session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
  // cstime priority nice threads itrealvalue starttime
  if (after == nullptr || std::sscanf(after, " %c %d %d %*d %*d %*d %u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                                      &out.state, &parent, &group, &out.flags, &out.start_time) != 5)
    return false;
  out.parent = parent;
  out.group = group;
  return true;
}

// Every process that /proc lists, with its stat; a process that ends meanwhile is left out.
template <class Visit>
void each_process(Visit&& visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    ProcessStat stat;
    if (read_stat(static_cast<pid_t>(pid), stat)) visit(static_cast<pid_t>(pid), stat);
  }
  ::closedir(proc);
}

bool ended(const ProcessStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// Whether a process that still runs has been killed and is on its way out: SIGKILL waits for its
// threads (they take it at their next step), or its first thread is exiting. Such a process
// ends without anything more from anyone, once the machine gives its threads their turn.
bool being_ended(pid_t pid, const ProcessStat& stat) {
  constexpr unsigned kExiting = 0x4;  // PF_EXITING
  if (stat.flags & kExiting) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  bool killed = false;
  char line[256];
  while (!killed && std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long mask = 0;
    if (std::sscanf(line, "SigPnd: %llx", &mask) == 1 || std::sscanf(line, "ShdPnd: %llx", &mask) == 1)
      killed = (mask >> (SIGKILL - 1) & 1) != 0;
  }
  std::fclose(file);
  return killed;
}

// Waits until each process of `pids` has ended (a zombie has), at most until `deadline`.
void wait_ended(const std::vector<pid_t>& pids, std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> watches;
  for (const pid_t pid : pids)
    if (const int fd = open_pidfd(pid); fd >= 0) watches.push_back({fd, POLLIN, 0});
  for (pollfd& watch : watches) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int n = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (n != 0 && !(n < 0 && errno == EINTR)) break;
    }
    ::close(watch.fd);
  }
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
    if (g_ending.load()) {
      fork_error = ECANCELED;
    } else {
      pid = ::fork();
      if (pid == 0) become_child(s, parent, child_mask, report[1]);
      fork_error = errno;
    }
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

bool ending() { return g_ending.load(); }

void kill_all_groups() {
  std::set<pid_t> groups;
  {
    std::lock_guard lock(list_mutex());
    g_ending.store(true);
    groups = running();
    for (pid_t pid : groups) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);  // in case it left its group
    }
  }
  if (groups.empty()) return;
  // Gone once no process of those groups runs: what a child started dies at its next step too,
  // which a loaded machine may give it only later.
  const auto deadline = std::chrono::steady_clock::now() + kEndWait;
  for (;;) {
    std::vector<pid_t> left;
    each_process([&](pid_t pid, const ProcessStat& stat) {
      if (!ended(stat) && (groups.contains(stat.group) || groups.contains(pid))) left.push_back(pid);
    });
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return;
    wait_ended(left, deadline);
  }
}

void note_inherited() {
  const pid_t self = ::getpid();
  each_process([&](pid_t pid, const ProcessStat& stat) {
    if (stat.parent == self) inherited().emplace(pid, stat.start_time);
  });
}

std::vector<pid_t> end_unlisted_children() {
  const pid_t self = ::getpid();
  const auto deadline = std::chrono::steady_clock::now() + kOtherChildrenWait;
  std::set<pid_t> killed;
  // Until a look finds none left to end: a library's thread may start one while the first ones
  // end, and a process that the kernel is slow to end on a loaded machine is waited for.
  for (;;) {
    std::vector<pid_t> fresh;
    {
      // Under the list's lock: a launcher's child is listed from its fork on, so none is taken here.
      std::lock_guard lock(list_mutex());
      each_process([&](pid_t pid, const ProcessStat& stat) {
        if (stat.parent != self || running().contains(pid) || killed.contains(pid) ||
            inherited().contains({pid, stat.start_time}))
          return;
        if (ended(stat) || ::kill(pid, SIGKILL) == 0) {
          killed.insert(pid);
          fresh.push_back(pid);
        }
      });
    }
    if (fresh.empty()) break;
    wait_ended(fresh, deadline);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  for (const pid_t pid : killed) {
    // Reaped here, those that had ended already too: the loop whose watch would have reaped them
    // no longer runs. One that another reaper took first is gone all the same.
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
  // What runs on: a child that refused its kill or appeared after the last look. One that the
  // kernel is still tearing down has taken its kill and is not running on.
  std::vector<pid_t> running_still;
  std::lock_guard lock(list_mutex());
  each_process([&](pid_t pid, const ProcessStat& stat) {
    if (stat.parent == self && !running().contains(pid) && !inherited().contains({pid, stat.start_time}) &&
        !ended(stat) && !being_ended(pid, stat))
      running_still.push_back(pid);
  });
  return running_still;
}

}  // namespace platform::children
