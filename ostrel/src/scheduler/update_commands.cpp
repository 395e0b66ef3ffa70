/*
 * Builds the settings page's sync-log reply from a bounded read of sync_log.ini and the database's
 * newest date, and admits a manual update by taking the busy flag before starting its thread.
 */
#include "scheduler/update_commands.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/text.h"

namespace ostrel {

platform::Result<std::string> get_sync_log(const UpdateEnv& env) {
  const auto path = env.data_dir / "sync_log.ini";
  // One byte beyond the limit tells whether the file is longer and where its character ends.
  auto head = platform::read_file_head(path, kSyncLogShownBytes + 1);
  std::string_view text = head ? std::string_view(head->bytes) : std::string_view();
  const bool cut = text.size() > kSyncLogShownBytes;
  // utf8_prefix_length trims back to a whole character, so the UTF-8 check below judges only the
  // shown bytes and not a character split by the limit.
  if (cut) text = text.substr(0, platform::utf8_prefix_length(text, kSyncLogShownBytes));
  if (!head || !platform::check_utf8(text))
    return platform::fail(fmt::format("错误: 无法读取日志文件\n{}", path.string()));
  std::string machine_code = "unknown";
  if (env.read_machine_code) {
    if (auto code = env.read_machine_code()) machine_code = std::move(*code);
  }
  std::string date = "N/A";
  if (env.query_latest_date) {
    if (auto latest = env.query_latest_date(machine_code); latest && !latest->empty()) date = std::move(*latest);
  }
  std::string reply = fmt::format("本地数据库最新日期: {}\n{}", date, text);
  if (cut) {
    // The cut text may end mid-line, so the notice is put on a line of its own.
    if (!reply.ends_with('\n')) reply += '\n';
    reply += fmt::format("日志已截断: 仅显示前 1 MiB，完整大小 {} 字节\n", head->size);
  }
  return reply;
}

platform::Result<std::string> manual_update_all_data(const JobContext& ctx) {
  if (!take_busy_flag(*ctx.busy)) return platform::fail(std::string(kManualUpdateRefused));
  start_job_thread(ctx, [ctx] { manual_update_job(ctx); });
  return std::string(kManualUpdateAccepted);
}

}  // namespace ostrel
