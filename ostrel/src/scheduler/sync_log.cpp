#include "scheduler/sync_log.h"

#include "platform/files.h"
#include "scheduler/update_log.h"

namespace ostrel {

std::string sync_log_with_status(std::string_view former, const platform::LocalDateTime& now,
                                 std::string_view message) {
  std::string text = "[" + format_date_time(now) + "] ";
  text.append(message);
  text.push_back('\n');
  if (const std::size_t header = former.find(kSyncLogHeader); header != std::string_view::npos)
    text.append(former.substr(header));
  return text;
}

platform::Status prepend_sync_log_line(const UpdateEnv& env, std::string_view message) {
  const std::filesystem::path path = env.data_dir / "sync_log.ini";
  const std::string former = platform::read_text_file(path).value_or(std::string());
  const std::string text = sync_log_with_status(former, env.clock->now_local(), message);
  if (auto written = platform::replace_file(path, text); !written)
    return platform::fail("写入日志失败: " + written.error());
  return {};
}

}  // namespace ostrel
