// The running process and its environment.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Makes writing to a closed pipe (standard output or error with no reader) fail with an error
// instead of ending the process. Called first thing by each program.
void ignore_broken_pipes();

// Holds the requests to stop (SIGINT, SIGHUP, SIGTERM) for the program's event loop, but for
// those the process was started with ignored, which stay ignored. Called first thing, before the
// program starts a thread: from then on such a request never ends the process outright but
// wakes stop_request_descriptor, and the calling thread, with every thread and process it
// starts, holds all three blocked (an ignored one too), so that the processes a library starts
// never die of a Ctrl-C or hang-up sent to the whole process group, half-started or not.
// Children started through the launcher get them back released (an ignored one stays ignored).
void hold_stop_signals();

// Readable while a request to stop waits; -1 before hold_stop_signals.
int stop_request_descriptor();

// Takes the waiting requests to stop: the latest one's signal number, 0 when none waited.
int take_stop_request();

// Gives up the real-time scheduling classes, for the calling thread, the threads it starts and
// the programs they run: a thread in such a class runs before every other thread of its core for
// as long as it likes, and a library may put its threads there on its own (the web engine does
// when it can: run as root, or where the user's limit allows one). Called on the thread that
// runs the web engine, before the engine starts. A thread that a system service (RealtimeKit)
// puts in the class stays under that service's bounds.
void forgo_real_time();

// Full path of the running executable, or none when it cannot be obtained.
std::optional<std::filesystem::path> executable_path();

// Value of an environment variable, or none when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

// The user's roaming application-data folder, as the environment variable APPDATA names it.
// On Linux, where APPDATA is rarely set, $XDG_CONFIG_HOME and then $HOME/.config stand in.
// None when none of them is set, or APPDATA is set but is not valid UTF-8 or not an absolute
// path (empty included); a fallback that is not both is skipped.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace platform
