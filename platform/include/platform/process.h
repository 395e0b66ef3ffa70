// Other processes of the machine, looked at by identifier.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/result.h"

namespace platform {

std::uint32_t current_process_id();

// Whether the process runs the executable the calling process runs: the very file, or the file
// that stood at the same path before it was replaced. False when the process does not exist or
// cannot be inspected.
bool runs_same_executable(std::uint32_t pid);

// Ends the process at once. (A process ended from outside has no exit code of its own choosing
// on Linux: it ends by the kill signal.)
Status terminate_process(std::uint32_t pid);

void sleep_for(std::chrono::milliseconds duration);

// Runs `body` on a new thread with the given stack size and waits for it. Fails when the thread
// cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace platform
