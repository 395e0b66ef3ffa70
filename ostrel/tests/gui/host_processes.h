// The processes of a running tray host as /proc tells: what it started, its process group, the
// signals a process holds, its threads' scheduling classes.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::testing {

// The whole of a file of /proc; empty once the process is gone. (A read of a process that ended
// after the file was opened fails, which a stream's buffer would throw.)
inline std::string proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

struct ProcessInfo {
  int pid = 0, parent = 0, group = 0;
  char state = '?';
  std::string command;
  unsigned long flags = 0;            // the kernel's PF_* flags
  unsigned long long start_time = 0;  // clock ticks after boot
  int policy = 0;                     // scheduling policy (SCHED_*)
};

// One process's line of /proc; none once it is gone.
inline std::optional<ProcessInfo> process_info(int pid) {
  const std::string line = proc_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  // pid (command) state parent group ...: the command may hold anything, so read after its last ')'.
  ProcessInfo info;
  info.pid = pid;
  info.command = line.substr(open + 1, close - open - 1);
  std::istringstream after(line.substr(close + 1));
  if (!(after >> info.state >> info.parent >> info.group)) return std::nullopt;
  // session tty tpgid, the flags; minflt cminflt majflt cmajflt utime stime cutime cstime priority
  // nice threads itrealvalue, the start time; 18 fields more (vsize to rt_priority), the policy.
  std::string skipped;
  for (int i = 0; i < 3; ++i) after >> skipped;
  after >> info.flags;
  for (int i = 0; i < 12; ++i) after >> skipped;
  after >> info.start_time;
  for (int i = 0; i < 18; ++i) after >> skipped;
  after >> info.policy;
  return info;
}

inline std::vector<ProcessInfo> all_processes() {
  std::vector<ProcessInfo> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto info = process_info(std::stoi(name))) all.push_back(*info);
  }
  return all;
}

// The processes of a process group that still run.
inline std::vector<int> running_group_members(int group) {
  std::vector<int> members;
  for (const ProcessInfo& p : all_processes())
    if (p.group == group && p.state != 'Z' && p.state != 'X') members.push_back(p.pid);
  return members;
}

// Every running process that `pid` started, and what they started in turn.
inline std::vector<ProcessInfo> running_descendants(int pid) {
  std::multimap<int, ProcessInfo> children;
  for (const ProcessInfo& p : all_processes())
    if (p.state != 'Z' && p.state != 'X') children.emplace(p.parent, p);
  std::vector<ProcessInfo> found;
  std::vector<int> parents{pid};
  while (!parents.empty()) {
    const int parent = parents.back();
    parents.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      found.push_back(it->second);
      parents.push_back(it->second.pid);
    }
  }
  return found;
}

// The web engine's processes among a host's children.
inline std::vector<int> engine_processes(int host) {
  std::vector<int> engine;
  for (const ProcessInfo& p : running_descendants(host))
    if (p.parent == host && p.command.starts_with("WebKit")) engine.push_back(p.pid);
  return engine;
}

// What a process is doing, for a failed check's message: its state, start time (clock ticks
// after boot), parent, group, the kernel function it waits in and its threads' states.
inline std::string describe_process(int pid) {
  const auto info = process_info(pid);
  if (!info) return "pid " + std::to_string(pid) + " (gone)";
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string waits_in = proc_file(base + "/wchan");
  std::string threads;
  std::error_code missing;
  for (const auto& task : std::filesystem::directory_iterator(base + "/task", missing))
    if (auto thread = process_info(std::stoi(task.path().filename().string()))) threads += thread->state;
  return "pid " + std::to_string(pid) + " (" + info->command + ") started " + std::to_string(info->start_time) +
         " state " + info->state + " parent " + std::to_string(info->parent) + " group " + std::to_string(info->group) +
         " waiting in " + (waits_in.empty() ? "-" : waits_in) + ", threads " + threads;
}

// Each thread of a process on a line of its own: its id, name, state and the kernel function it
// waits in, for a failed check's message that must tell where a process stands.
inline std::string describe_threads(int pid) {
  std::string lines;
  const std::string base = "/proc/" + std::to_string(pid) + "/task/";
  std::error_code missing;
  for (const auto& task : std::filesystem::directory_iterator(base, missing)) {
    const std::string tid = task.path().filename().string();
    const auto thread = process_info(std::stoi(tid));
    if (!thread) continue;
    const std::string waits_in = proc_file(base + tid + "/wchan");
    lines += "\n  thread " + tid + " (" + thread->command + ") " + thread->state + " in " +
             (waits_in.empty() ? "-" : waits_in);
  }
  return lines;
}

// Whether the process has the signal in the mask named by `field` ("SigBlk", "SigIgn", "SigPnd").
inline bool signal_in(int pid, const std::string& field, int signal) {
  std::smatch m;
  const std::string status = proc_file("/proc/" + std::to_string(pid) + "/status");
  if (!std::regex_search(status, m, std::regex(field + ":\\s*([0-9a-f]+)"))) return false;
  return (std::stoull(m[1], nullptr, 16) >> (signal - 1) & 1) != 0;
}

// Whether a process that still runs has taken a kill and is on its way out (its threads take it
// at their next turn, which a busy machine may give them late): SIGKILL waits for it, or its
// first thread is exiting. Such a process is not running on.
inline bool being_ended(int pid) {
  const auto info = process_info(pid);
  if (!info) return false;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  if ((info->flags & kExiting) != 0) return true;
  return signal_in(pid, "SigPnd", SIGKILL) || signal_in(pid, "ShdPnd", SIGKILL);
}

// The threads of a process in a real-time scheduling class (FIFO, RR or deadline, 6), described.
inline std::vector<std::string> real_time_threads(int pid) {
  std::vector<std::string> found;
  std::error_code missing;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(base, missing)) {
    const auto thread = process_info(std::stoi(task.path().filename().string()));
    if (!thread || (thread->policy != SCHED_FIFO && thread->policy != SCHED_RR && thread->policy != 6)) continue;
    found.push_back(std::to_string(pid) + "/" + std::to_string(thread->pid) + " (" + thread->command + ") policy " +
                    std::to_string(thread->policy));
  }
  return found;
}

}  // namespace ostrel::testing
