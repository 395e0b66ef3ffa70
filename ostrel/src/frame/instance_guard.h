// The single-instance guard: instance.pid beside the executable names the latest instance; a
// new start ends an earlier instance of the same executable.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {

// What the guard needs of the operating system; tests give their own.
struct ProcessControl {
  virtual ~ProcessControl() = default;
  virtual std::uint32_t current_pid() = 0;
  virtual bool runs_same_executable(std::uint32_t pid) = 0;
  virtual void terminate(std::uint32_t pid) = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

ProcessControl& system_process_control();

std::filesystem::path instance_pid_path();

// The recorded PID: the text trimmed of Unicode white space, then an optional "+" and decimal
// digits up to 4294967295; none for anything else.
std::optional<std::uint32_t> parse_instance_pid(std::string_view bytes);

// Ends a recorded earlier instance of this executable (then waits 300 ms), and records the
// current process in `pid_file`. Never fails.
void kill_previous_instance(const std::filesystem::path& pid_file = instance_pid_path(),
                            ProcessControl& processes = system_process_control());

}  // namespace ostrel
