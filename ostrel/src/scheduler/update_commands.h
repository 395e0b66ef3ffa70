// The settings page's two update commands. get_sync_log queries the database, so the dispatcher
// runs it on a worker thread; manual_update_all_data returns at once.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"
#include "scheduler/update_env.h"
#include "scheduler/update_jobs.h"

namespace ostrel {

inline constexpr std::string_view kManualUpdateAccepted = "正在更新中，请稍候...";
inline constexpr std::string_view kManualUpdateRefused = "更新或同步已在进行中，请稍候。";

// "本地数据库最新日期: {date}\n" followed by sync_log.ini of the data directory byte for byte;
// the date is "N/A" when the query fails or finds no row, and the identifier "unknown" when it
// cannot be read. A log file that cannot be read as UTF-8 fails with "错误: 无法读取日志文件\n"
// and its full path, without a database query.
platform::Result<std::string> get_sync_log(const UpdateEnv& env);

// Takes the busy flag and starts the manual job's thread, or refuses while another scheduled or
// manual job holds the flag. Returns at once.
platform::Result<std::string> manual_update_all_data(const JobContext& ctx);

}  // namespace ostrel
