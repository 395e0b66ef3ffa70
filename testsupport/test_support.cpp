/*
 * Implements the shared test helpers: temporary directories, environment overrides restored on
 * destruction, process checks through /proc, and child programs started with posix_spawnp.
 * run_command feeds standard input and drains both outputs in one poll loop with a deadline, then
 * reaps the child. BackgroundProcess keeps a child past the call and caches its exit status once
 * reaped, so later calls and the destructor agree on whether it runs.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false when the random name already exists, so a collision just tries
  // another name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("ostrel-test-" + std::to_string(rd()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool returns_on_a_fifo(const fs::path& path, const std::function<void()>& use, std::chrono::seconds deadline) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a named pipe");
  auto done = std::async(std::launch::async, use);
  const bool returned = done.wait_for(deadline) == std::future_status::ready;
  // A blocked writer waits for a reader: one is held open (and drained) until the call returns.
  // A blocked reader waits for a writer: one that does not wait gets in, and its close is the end.
  int reader = -1;
  // This loop runs only while use is still blocked; a call that returned in time skips it.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (reader < 0) reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char sink[65536];
    while (reader >= 0 && ::read(reader, sink, sizeof sink) > 0) {
    }
    // A non-blocking writer open fails while no reader has the pipe open. After the first pass our
    // reader is there, so the open succeeds and its close can give a blocked reader end of file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  if (reader >= 0) ::close(reader);
  return returned;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is saved before the change so the destructor can restore it; a variable set to
  // the empty string counts as set.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnvOverrides::ScopedEnvOverrides(const std::map<std::string, std::optional<std::string>>& overrides) {
  for (const auto& [name, value] : overrides) envs_.push_back(std::make_unique<ScopedEnv>(name, value));
}

std::map<std::string, std::optional<std::string>> without_proxies() {
  std::map<std::string, std::optional<std::string>> overrides;
  for (const char* name :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
    overrides[name] = std::nullopt;
  return overrides;
}

bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto name_end = text.rfind(')');
  // The command name sits in parentheses and may itself hold ')' or spaces, so the last ')' is
  // taken and the state letter is two places after it: "42 (a) b) S 1" yields 'S', still running.
  // An unreadable file means the process is gone.
  return name_end == std::string::npos || text.substr(name_end + 2, 1) == "Z";
}

bool all_end(const std::vector<int>& pids, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto ended = [&] {
    for (int pid : pids)
      if (!process_ended(pid)) return false;
    return true;
  };
  while (!ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool all = ended();
  for (int pid : pids)
    if (pid > 0 && !process_ended(pid)) ::kill(pid, SIGKILL);
  return all;
}

std::vector<int> wait_numbers_in(const fs::path& file, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<int> numbers;
  // A file that never appeared leaves the stream failed and the vector empty; reading stops at the
  // first token that is not a number.
  std::ifstream in(file);
  for (int n = 0; in >> n;) numbers.push_back(n);
  return numbers;
}

// Tests start their children with this recipe of their own, not platform's launcher: the programs
// under test start theirs with the launcher, and a fault in it must not hide in the harness that
// checks them too; and tests need what the launcher leaves out on purpose (a lookup on PATH, output
// pipes closed before the child writes, a program left running in the background).
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these ends out of the child except where dup2 copies them onto 0, 1 and 2,
  // which do survive exec.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  std::map<std::string, std::string> env;
  // The child's environment is this process's own with options.env applied on top; entries without
  // '=' are dropped.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  // In a sanitizer build, freed blocks wait in a quarantine of up to 256 MiB before they are used
  // again: a measured peak would count them as held. (Other builds ignore the variable.)
  if (options.measure_memory) {
    std::string& asan = env["ASAN_OPTIONS"];
    // Example: an existing "detect_leaks=0" becomes "detect_leaks=0:quarantine_size_mb=0".
    asan += asan.empty() ? "quarantine_size_mb=0" : ":quarantine_size_mb=0";
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  // Each wrapper is inserted at the front, so with all three options the vector reads: probe, peak
  // file, setpriv …, --, prlimit --as=N, --, then the program and its arguments.
  if (options.memory_limit)
    argv_copy.insert(argv_copy.begin(), {"prlimit", "--as=" + std::to_string(*options.memory_limit), "--"});
  if (options.user)
    argv_copy.insert(argv_copy.begin(), {"setpriv", "--reuid=" + std::to_string(*options.user),
                                         "--regid=" + std::to_string(*options.user), "--clear-groups", "--"});
  std::optional<TempDir> probe_dir;
  if (options.measure_memory) {
    probe_dir.emplace();
    argv_copy.insert(argv_copy.begin(), {RSS_PROBE_EXE, (*probe_dir / "peak").string()});
  }
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // The child starts with SIGPIPE at its default, whatever this process does with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's copies of the child's ends are closed above, so the reading ends see end of file
  // once the child's copies close. A failed spawn returns exit_code -1, which ending reports as
  // "could not be started".
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }

  std::size_t input_pos = 0;
  int in_fd = in_pipe[1];
  // Empty input closes standard input at once so the child reads end of file. Otherwise writes are
  // non-blocking, so a full pipe cannot stall the loop that also drains the outputs.
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool killed = false;
  int open_outputs = 2;
  // The child still gets both pipes; writing to one with no reader then raises SIGPIPE in the
  // child, at the default action the spawn attributes set.
  if (options.close_outputs) {
    for (int* fd : {&out_pipe[0], &err_pipe[0]}) {
      ::close(*fd);
      *fd = -1;
    }
    open_outputs = 0;
  }
  char buffer[65536];
  while (open_outputs > 0 || in_fd >= 0) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const int n = ::poll(fds, 3, 200);
    if (std::chrono::steady_clock::now() > deadline) {
      killed = ::kill(pid, SIGKILL) == 0;
      break;
    }
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        // A read of zero or an error both count as that output's end.
        --open_outputs;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(in_fd, options.input.data() + input_pos, options.input.size() - input_pos);
      if (put > 0) input_pos += static_cast<std::size_t>(put);
      // A failed write or a fully written input closes standard input, which the child sees as end
      // of file.
      if (put < 0 || input_pos == options.input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  if (err_pipe[0] >= 0) ::close(err_pipe[0]);
  int status = 0;
  // With close_outputs and no input the loop above never runs, and this wait alone enforces the
  // deadline.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      killed = ::kill(pid, SIGKILL) == 0;
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // A program that had ended by itself before the kill keeps its own ending.
  result.timed_out = killed && result.signal == SIGKILL;
  if (probe_dir && fs::exists(*probe_dir / "peak"))
    result.peak_rss = std::stoull(read_file(*probe_dir / "peak"));
  return result;
}

std::string ending(const CommandResult& result) {
  if (result.timed_out) return "killed at its time-out";
  if (result.signal != 0)
    return "ended by signal " + std::to_string(result.signal) + " (" + ::strsignal(result.signal) + ")";
  if (result.exit_code >= 0) return "exited with code " + std::to_string(result.exit_code);
  return "could not be started";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    // The high nibble comes first: bytes 0x0F 0xA0 give "0FA0".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace testsupport

namespace testsupport {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const CommandOptions& options) {
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; input and error stay the test's own.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  std::vector<std::string> argv_copy = argv;
  std::vector<char*> args;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // Reading one byte at a time consumes nothing past the first newline; end of file or a read
    // error also stops it.
    if (::read(out_fd_, &c, 1) != 1 || c == '\n') break;
    first_line_ += c;
  }
}

std::optional<int> BackgroundProcess::poll_exit() {
  // Once reaped, the pid cannot be waited on again, so the cached status is returned as is.
  if (exit_status_ || pid_ <= 0) return exit_status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_status_;
}

void BackgroundProcess::end(int signal, std::chrono::seconds grace) {
  if (pid_ <= 0 || poll_exit()) return;
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!poll_exit() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (poll_exit()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Marking it ended keeps the destructor from signalling a pid already reaped.
  exit_status_ = -1;
}

BackgroundProcess::~BackgroundProcess() {
  // A process that ended but was never polled is still a zombie; the kill and wait reap it.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

}  // namespace testsupport
