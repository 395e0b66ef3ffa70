#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/launcher.h"

extern char** environ;

namespace platform {

namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The caller's environment with the LaunchSpec's replacements, as "NAME=value" texts.
std::vector<std::string> child_environment(const LaunchSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (!spec.env.contains(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : spec.env)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Writes `input` to `in_fd` (closing it when all is written or the child stops reading) and reads
// both output pipes until each reaches its end, into `out` and `err`, or nowhere when those are
// null. False when the deadline passed first.
bool drain(Fd& in, std::string_view input, int out_fd, int err_fd, std::string* out, std::string* err,
           std::optional<SteadyTime> deadline) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in.fd, POLLOUT, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    }
    if (::poll(fds, 3, wait_ms) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (sinks[i] != nullptr) sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = input.empty() ? 0 : ::write(fds[2].fd, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if (input.empty() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        in.reset();
        fds[2].fd = -1;
      }
    }
  }
  return true;
}

// Blocks SIGPIPE in the calling thread while it lives, so that writing to a child that stopped
// reading fails with EPIPE instead of ending the process; a SIGPIPE raised meanwhile is consumed.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~NoSigpipe() {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_, saved_;
};

class SystemLauncher final : public Launcher {
 public:
  Result<LaunchResult> run(const LaunchSpec& spec) override {
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC: a child started meanwhile by another thread must not inherit our pipe ends,
    // or our reader would wait for that child too.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
    Fd in_read, in_write;
    if (spec.input) {
      int in_pipe[2];
      if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
      in_read.fd = in_pipe[0];
      in_write.fd = in_pipe[1];
      ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.input)
      posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
    else
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());

    const std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child starts with SIGPIPE at its default even when this process ignores it (an
    // ignored signal would stay ignored across exec).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group of its own, so that a time-out ends whatever the child started too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // A relative program path names a file, never a PATH search: posix_spawn, not posix_spawnp.
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    out_write.reset();
    err_write.reset();
    in_read.reset();
    if (rc != 0) return fail(os_error_text(rc));

    LaunchResult result;
    std::optional<SteadyTime> deadline;
    if (spec.timeout) deadline = std::chrono::steady_clock::now() + *spec.timeout;
    bool finished = false;
    {
      NoSigpipe no_sigpipe;
      const bool keep = !spec.discard_output;
      finished = drain(in_write, spec.input.value_or(""), out_read.fd, err_read.fd, keep ? &result.out : nullptr,
                       keep ? &result.err : nullptr, deadline);
      in_write.reset();
    }
    // A child that closed its output may still run: the deadline holds for its end too.
    auto still_running = [pid] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    while (finished && deadline && still_running()) {
      if (std::chrono::steady_clock::now() >= *deadline)
        finished = false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!finished) {
      // The group's id is the child's, which stays taken until the child is reaped below.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(os_error_text(errno));
    }
    if (WIFEXITED(status))
      result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      result.exit_code = 128 + WTERMSIG(status);
    result.signaled = WIFSIGNALED(status);
    return result;
  }
};

}  // namespace

Launcher& system_launcher() {
  // Never destroyed, like the clock: job threads may be running children while the process exits.
  static SystemLauncher& launcher = *new SystemLauncher;
  return launcher;
}

}  // namespace platform
