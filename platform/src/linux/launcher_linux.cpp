#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>

#include "children.h"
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
// both output pipes into `out` and `err` (or nowhere when those are null) until the child has
// exited, as `exit_fd` (its pidfd) tells. False when the deadline passed first.
bool drain(Fd& in, std::string_view input, int out_fd, int err_fd, int exit_fd, std::string* out, std::string* err,
           std::optional<SteadyTime> deadline) {
  pollfd fds[4] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in.fd, POLLOUT, 0}, {exit_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  char buffer[65536];
  auto keep = [&](int i, ssize_t n) {
    if (sinks[i] != nullptr) sinks[i]->append(buffer, static_cast<std::size_t>(n));
  };
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    }
    if (::poll(fds, 4, wait_ms) < 0) {
      if (errno == EINTR) continue;
      return true;  // the caller's wait for the exit takes over
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        keep(i, n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll ignores negative descriptors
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
    if (fds[3].revents != 0) break;
  }
  // The child has exited and what it wrote lies in the pipes. A process it left behind may hold
  // them open for a long time: take what they hold now and stop.
  for (int i = 0; i < 2; ++i) {
    int pending = 0;
    if (fds[i].fd < 0 || ::ioctl(fds[i].fd, FIONREAD, &pending) != 0) continue;
    while (pending > 0) {
      const ssize_t n = ::read(fds[i].fd, buffer, std::min(sizeof buffer, static_cast<std::size_t>(pending)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      keep(i, n);
      pending -= static_cast<int>(n);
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

    // Opened here: the child may only make async-signal-safe calls before it runs its program.
    Fd null_input;
    if (!spec.input) {
      null_input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null_input.fd < 0) return fail(os_error_text(errno));
    }

    const std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // A relative program path names a file, never a PATH search. A process group of its own, so
    // that a time-out or the end of this program ends whatever the child started too.
    const auto started = children::start({.program = program.c_str(),
                                          .argv = argv.data(),
                                          .envp = envp.data(),
                                          .working_dir = spec.working_dir ? spec.working_dir->c_str() : nullptr,
                                          .stdin_fd = spec.input ? in_read.fd : null_input.fd,
                                          .stdout_fd = out_write.fd,
                                          .stderr_fd = err_write.fd});
    out_write.reset();
    err_write.reset();
    in_read.reset();
    null_input.reset();
    // Refused because the program is on its way out: the run ends as one of its killed children's would.
    if (!started && started.error() == ECANCELED)
      return LaunchResult{.exit_code = 128 + SIGKILL, .signaled = true};
    if (!started) return fail(os_error_text(started.error()));
    const pid_t pid = *started;
    // The group's id is the child's, which stays taken until the child is reaped.
    auto kill_group = [pid] {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    };
    auto reap = [pid](int& status) {
      children::unlist(pid);
      while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
      return true;
    };
    int status = 0;
    // The run ends when the child exits, not when its pipes close: a process it started may keep
    // them open.
    // (The C library's pidfd_open is declared without C linkage for C++: the system call itself.)
    Fd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (exit_watch.fd < 0) {
      const int error = errno;
      kill_group();
      reap(status);
      return fail(os_error_text(error));
    }

    LaunchResult result;
    std::optional<SteadyTime> deadline;
    if (spec.timeout) deadline = std::chrono::steady_clock::now() + *spec.timeout;
    bool finished = false;
    {
      NoSigpipe no_sigpipe;
      const bool keep = !spec.discard_output;
      finished = drain(in_write, spec.input.value_or(""), out_read.fd, err_read.fd, exit_watch.fd,
                       keep ? &result.out : nullptr, keep ? &result.err : nullptr, deadline);
      in_write.reset();
    }
    if (!finished) {
      kill_group();
      result.timed_out = true;
    }
    if (!reap(status)) return fail(os_error_text(errno));
    if (WIFEXITED(status))
      result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      result.exit_code = 128 + WTERMSIG(status);
    result.signaled = WIFSIGNALED(status);
    return result;
  }

  bool ending() const override { return children::ending(); }
};

}  // namespace

void end_running_children() { children::kill_all_groups(); }

void note_inherited_children() { children::note_inherited(); }

Status end_other_children() {
  const std::vector<pid_t> left = children::end_unlisted_children();
  if (left.empty()) return {};
  std::string names;
  for (const pid_t pid : left) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    std::getline(comm, command);
    names += (names.empty() ? "" : ", ") + std::to_string(pid) + " (" + command + ")";
  }
  return fail("still running after it was ended: " + names);
}

Launcher& system_launcher() {
  // Never destroyed, like the clock: job threads may be running children while the process exits.
  static SystemLauncher& launcher = *new SystemLauncher;
  return launcher;
}

}  // namespace platform
