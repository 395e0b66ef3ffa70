#include "scheduler/update_commands.h"

#include <fmt/format.h>

#include "platform/files.h"

namespace ostrel {

platform::Result<std::string> get_sync_log(const UpdateEnv& env) {
  const auto path = env.data_dir / "sync_log.ini";
  auto text = platform::read_text_file(path);
  if (!text) return platform::fail(fmt::format("错误: 无法读取日志文件\n{}", path.string()));
  std::string machine_code = "unknown";
  if (env.read_machine_code) {
    if (auto code = env.read_machine_code()) machine_code = std::move(*code);
  }
  std::string date = "N/A";
  if (env.query_latest_date) {
    if (auto latest = env.query_latest_date(machine_code); latest && !latest->empty()) date = std::move(*latest);
  }
  return fmt::format("本地数据库最新日期: {}\n{}", date, *text);
}

platform::Result<std::string> manual_update_all_data(const JobContext& ctx) {
  if (!take_busy_flag(*ctx.busy)) return platform::fail(std::string(kManualUpdateRefused));
  start_job_thread(ctx, [ctx] { manual_update_job(ctx); });
  return std::string(kManualUpdateAccepted);
}

}  // namespace ostrel
