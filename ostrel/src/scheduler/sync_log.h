// The tray host's one status line at the top of sync_log.ini, above the synchronisation
// client's own section.
#pragma once
#include <string_view>

#include "platform/result.h"
#include "scheduler/update_env.h"

namespace ostrel {

inline constexpr std::string_view kSyncLogHeader = "[同步日志]";

// Rewrites env.data_dir/sync_log.ini as "[time] message\n" followed by its former text from the
// first "[同步日志]" on (nothing when it has none), through a temporary file and a rename, so a
// reader sees the old or the new text. The former text is read as the new one is written, so no
// size of it is ever held whole. Unreadable or non-UTF-8 former text counts as empty.
// Failure: "写入日志失败: " and the system's error text.
platform::Status prepend_sync_log_line(const UpdateEnv& env, std::string_view message);

}  // namespace ostrel
