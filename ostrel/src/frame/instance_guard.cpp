/*
 * Keeps a single running instance. The PID file beside the executable is read, and an earlier
 * process it names is ended if that process runs this same executable; the file is then
 * overwritten with the current PID. Operating-system calls go through ProcessControl, so the whole
 * sequence can run against another implementation.
 */
#include "frame/instance_guard.h"

#include "common/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace ostrel {
namespace {

class SystemProcesses final : public ProcessControl {
 public:
  std::uint32_t current_pid() override { return platform::current_process_id(); }
  bool runs_same_executable(std::uint32_t pid) override { return platform::runs_same_executable(pid); }
  void terminate(std::uint32_t pid) override { (void)platform::terminate_process(pid); }
  void sleep(std::chrono::milliseconds d) override { platform::sleep_for(d); }
};

}  // namespace

ProcessControl& system_process_control() {
  // A function-local static, created on first call and shared by every caller.
  static SystemProcesses processes;
  return processes;
}

std::filesystem::path instance_pid_path() { return exe_dir_path() / "instance.pid"; }

std::optional<std::uint32_t> parse_instance_pid(std::string_view bytes) {
  if (!platform::check_utf8(bytes)) return std::nullopt;
  std::string_view text = platform::trim_white_space(bytes);
  // Only one leading "+" is dropped, so "++5" fails at the second; "-5" fails the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so "4294967296" is rejected and a long digit string cannot
    // overflow the 64-bit accumulator.
    if (value > 4294967295ULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void kill_previous_instance(const std::filesystem::path& pid_file, ProcessControl& processes) {
  const std::uint32_t own = processes.current_pid();
  if (auto content = platform::read_file(pid_file)) {
    const auto recorded = parse_instance_pid(*content);
    // When the file records this very process, there is nothing to end and no wait.
    if (recorded && *recorded != own) {
      // The number may have been reused by another program since: only our own executable is ended.
      if (processes.runs_same_executable(*recorded)) processes.terminate(*recorded);
      // The wait happens whenever a different PID was recorded, even if nothing was terminated.
      processes.sleep(std::chrono::milliseconds(300));
    }
  }
  (void)platform::replace_file(pid_file, std::to_string(own));
}

}  // namespace ostrel
