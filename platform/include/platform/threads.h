// Background threads: detached, default stack, ended with the process.
#pragma once
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Starts `body` on a new detached thread. Whatever the body throws is caught there: one line
// "thread failed: <what>" goes to standard error and the thread ends; the process goes on.
// Fails with the operating system's text when the thread cannot be created.
Status start_detached_thread(std::function<void()> body);

// As start_detached_thread, but a thread that cannot be created is a fatal fault: `fatal_text`
// goes to standard error and the process ends with exit code 101.
void spawn_thread_or_exit(std::function<void()> body, std::string_view fatal_text = "failed to spawn thread");

}  // namespace platform
