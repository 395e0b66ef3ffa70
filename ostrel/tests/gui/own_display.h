// An X server of a test's own, with no session bus recorded on it: a tray host started there has
// the bus library start one for it. The test ends the server itself, and tells what was started
// for the display (the bus, its launcher, the accessibility bus) from the host and its engine.
#pragma once
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_processes.h"
#include "test_support.h"

namespace ostrel::testing {

class OwnDisplay {
 public:
  OwnDisplay()
      : server_(std::in_place,
                std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                         "1024x768x24"},
                testsupport::CommandOptions{.timeout_seconds = 60}) {
    if (server_->first_line().empty()) return;
    name_ = ":" + server_->first_line();
    if (auto info = process_info(server_->pid())) start_time_ = info->start_time;
  }

  // Empty when the server did not start.
  const std::string& name() const { return name_; }

  // What runs for the display, started since its server, but is neither `host` nor its web
  // engine's processes: what a library started for it. (A display's number is used again: what
  // ran for an earlier display of the number, and outlived it, is not this one's.)
  std::vector<ProcessInfo> started_for(int host) const {
    std::vector<ProcessInfo> found;
    for (const ProcessInfo& p : all_processes()) {
      if (p.pid == host || p.state == 'Z' || p.start_time < start_time_ ||
          (p.parent == host && p.command.starts_with("WebKit")))
        continue;
      if (has_environment_entry(p.pid, "DISPLAY=" + name_)) found.push_back(p);
    }
    return found;
  }

  // Ends the server and waits for it, at most `limit`.
  void end(std::chrono::seconds limit) {
    if (!server_) return;
    ::kill(server_->pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!server_->poll_exit() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server_.reset();
  }

 private:
  // Whether the process runs with `entry` in its environment.
  static bool has_environment_entry(int pid, const std::string& entry) {
    // Unreadable for some processes (of other users, or gone meanwhile): those are not the test's.
    const std::string environment = proc_file("/proc/" + std::to_string(pid) + "/environ");
    std::size_t start = 0;
    while (start < environment.size()) {
      const std::size_t end = environment.find('\0', start);
      if (environment.compare(start, end == std::string::npos ? std::string::npos : end - start, entry) == 0)
        return true;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return false;
  }

  std::optional<testsupport::BackgroundProcess> server_;
  std::string name_;
  unsigned long long start_time_ = 0;
};

// Whether one of `processes` runs the command `command` begins.
inline bool runs(const std::vector<ProcessInfo>& processes, const std::string& command) {
  for (const ProcessInfo& p : processes)
    if (p.command.starts_with(command)) return true;
  return false;
}

}  // namespace ostrel::testing
