// Helpers shared by the test binaries: temporary directories, environment overrides, child
// programs run with an argument vector, small file helpers.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or, with none, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Sets (or, with none, unsets) each named variable for the life of the object.
class ScopedEnvOverrides {
 public:
  explicit ScopedEnvOverrides(const std::map<std::string, std::optional<std::string>>& overrides);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

// Overrides that unset every variable naming a proxy or the hosts it skips, in both spellings
// (HTTP_PROXY and http_proxy, ..., NO_PROXY and no_proxy): a loopback test must not depend on
// the developer's environment. For CommandOptions::env, or ScopedEnvOverrides in the test itself.
std::map<std::string, std::optional<std::string>> without_proxies();

struct CommandResult {
  int exit_code = -1;  // -1 when the program could not be started or was killed by a signal
  int signal = 0;      // the signal that ended the program, 0 when none did
  bool timed_out = false;  // killed by run_command at options.timeout_seconds
  std::size_t peak_rss = 0;  // with measure_memory: the program's own peak resident size in bytes
  std::string out;
  std::string err;
};

struct CommandOptions {
  std::string input;  // written to standard input
  std::optional<fs::path> working_dir;
  std::map<std::string, std::optional<std::string>> env;  // overrides; none unsets
  int timeout_seconds = 120;                              // the child is killed after it
  bool close_outputs = false;  // standard output and error are pipes whose reading ends are closed
  std::optional<std::size_t> memory_limit;  // the child's address-space limit in bytes (prlimit --as)
  std::optional<unsigned> user;             // run under this user and group id (setpriv; needs root)
  bool measure_memory = false;              // fill peak_rss (the program runs under a small probe;
                                            // a sanitizer build keeps no quarantine of freed blocks)
};

// Runs a program (found on PATH when the name has no slash) and waits for it.
CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options = {});

// How the program ended, for a failed check's message: "exited with code 3", "ended by signal 11
// (Segmentation fault)", "killed at its time-out", "could not be started".
std::string ending(const CommandResult& result);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);

// Hexadecimal text of bytes, upper-case pairs without separators.
std::string to_hex(std::string_view bytes);

// Makes a named pipe at `path` (nobody else opens it) and runs `use` on another thread: a reader
// or a writer of the path. True when `use` returned within `deadline`. A caller still blocked then
// is let go before this returns (the pipe gets a reader that takes what is written, and a writer
// that opens and closes, so a reader sees the end of the data), so a call that blocks fails the
// test instead of hanging it.
bool returns_on_a_fifo(const fs::path& path, const std::function<void()>& use,
                       std::chrono::seconds deadline = std::chrono::seconds(30));

// Whether a process has ended: gone, or a zombie that nobody reaped yet.
bool process_ended(int pid);

// Waits until every process of `pids` has ended, at most `limit`; those still running then are
// killed, so that a test leaves nothing behind. False when any was still running.
bool all_end(const std::vector<int>& pids, std::chrono::seconds limit = std::chrono::seconds(20));

// The numbers in `file` once it exists, at most `limit` (none before): process ids that a child
// wrote into a temporary file and renamed into place, so that the file is whole once there.
std::vector<int> wait_numbers_in(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace testsupport

namespace testsupport {

// A program running in the background for the life of the object (killed at the end). Its
// standard output's first line is read at start, for servers that print their port (give a
// timeout of 0 not to wait for one). The environment is the test's own; options.env is not used.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const std::vector<std::string>& argv, const CommandOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  const std::string& first_line() const { return first_line_; }
  int pid() const { return pid_; }
  // The exit status once the program has ended (-1 when killed by a signal); none while it runs.
  std::optional<int> poll_exit();
  // Sends `signal` and waits up to `grace` for the program to end, then kills it. For a server
  // that cleans up after itself on that signal (a bus daemon removes its socket file), which
  // the kill at the object's end would leave behind.
  void end(int signal, std::chrono::seconds grace = std::chrono::seconds(10));

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::optional<int> exit_status_;
  std::string first_line_;
};

}  // namespace testsupport
