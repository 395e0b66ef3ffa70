// The settings page's two update commands. get_sync_log queries the database, so the dispatcher
// runs it on a worker thread; manual_update_all_data returns at once.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "scheduler/update_env.h"
#include "scheduler/update_jobs.h"

namespace ostrel {

inline constexpr std::string_view kManualUpdateAccepted = "正在更新中，请稍候...";
inline constexpr std::string_view kManualUpdateRefused = "更新或同步已在进行中，请稍候。";

// The most of sync_log.ini the page is given: the file follows the server's messages, and a
// reply of many megabytes holds the page and the main loop for seconds.
inline constexpr std::size_t kSyncLogShownBytes = std::size_t{1} << 20;

// "本地数据库最新日期: {date}\n" followed by sync_log.ini of the data directory byte for byte;
// the date is "N/A" when the query fails or finds no row, and the identifier "unknown" when it
// cannot be read. A longer file gives its first kSyncLogShownBytes, cut before a character that
// would not fit whole, then, on a line of its own, "日志已截断: 仅显示前 1 MiB，完整大小 {n} 字节"
// with the file's size; no more of it is read. A log file that cannot be read, or whose bytes
// shown are not UTF-8, fails with "错误: 无法读取日志文件\n" and its full path, without a
// database query.
platform::Result<std::string> get_sync_log(const UpdateEnv& env);

// Takes the busy flag and starts the manual job's thread, or refuses while another scheduled or
// manual job holds the flag. Returns at once.
platform::Result<std::string> manual_update_all_data(const JobContext& ctx);

}  // namespace ostrel
