// The run's two log files in the data directory: sync_log.ini (the last run, rewritten whole)
// and sync_error_log.txt (one entry per failed run, appended, server address masked).
// Neither writer fails the run: a failure comes back as a line for standard error.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console_lines.h"

namespace quillet {

// Every occurrence of `address` (left to right, case-sensitive) replaced by "[server_address]",
// then every occurrence of it as the HTTP client used it (without surrounding blanks); the
// message unchanged when the address is absent or empty.
std::string mask_server_address(std::string_view message, const std::optional<std::string>& address);

// "[同步日志]", the local time, `run_status` ("成功"/"失败") and the detail lines joined by LF, each
// cut to LOG_LINE_LIMIT bytes with a note of its size (log_text.h).
// The returned lines report a failure to write.
ConsoleLines write_sync_log(std::string_view run_status, const std::vector<std::string>& detail_lines,
                            const std::filesystem::path& dir = ".");

// Appends "[{local time}] ERROR: {masked message}\n", the masked message cut as a detail line.
ConsoleLines write_error_log(std::string_view error_message, const std::optional<std::string>& server_address,
                             const std::filesystem::path& dir = ".");

}  // namespace quillet
