// The tray host's one status line at the top of sync_log.ini, above the synchronisation
// client's own section.
#pragma once
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"
#include "scheduler/update_env.h"

namespace ostrel {

inline constexpr std::string_view kSyncLogHeader = "[同步日志]";

// The new file text: "[time] message\n" followed by `former` from its first "[同步日志]" on
// (nothing when it has none).
std::string sync_log_with_status(std::string_view former, const platform::LocalDateTime& now, std::string_view message);

// Rewrites env.data_dir/sync_log.ini with the status line (temporary file and rename, so a
// reader sees the old or the new text). Unreadable or non-UTF-8 former text counts as empty.
// Failure: "写入日志失败: " and the system's error text.
platform::Status prepend_sync_log_line(const UpdateEnv& env, std::string_view message);

}  // namespace ostrel
