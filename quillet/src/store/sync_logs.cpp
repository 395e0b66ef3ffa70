#include "store/sync_logs.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/text.h"
#include "store/log_text.h"

namespace quillet {
namespace {

std::string time_stamp() {
  return fmt::format("{:%Y-%m-%d %H:%M:%S}",
                     fmt::localtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

// The log is line-based: a line break inside a value would start a line of its own.
std::string one_line(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;  // CRLF: one space
    out += value[i] == '\n' || value[i] == '\r' ? ' ' : value[i];
  }
  return out;
}

}  // namespace

std::string mask_server_address(std::string_view message, const std::optional<std::string>& address) {
  if (!address || address->empty()) return std::string(message);
  std::string masked = platform::replace_all(message, *address, "[server_address]");
  // A request URL in a transport failure may hold the address as the HTTP client used it.
  if (const auto used = platform::url_as_used(*address); !used.empty() && used != *address)
    masked = platform::replace_all(masked, used, "[server_address]");
  return masked;
}

ConsoleLines write_sync_log(std::string_view run_status, const std::vector<std::string>& detail_lines,
                            const std::filesystem::path& dir) {
  std::string text =
      fmt::format("[同步日志]\n上次同步时间 = {}\n同步状态 = {}\n详情 = ", time_stamp(), one_line(run_status));
  for (std::size_t i = 0; i < detail_lines.size(); ++i) {
    if (i) text += '\n';
    text += one_line(cut_text(detail_lines[i], LOG_LINE_LIMIT, detail_lines[i].size()));
  }
  text += '\n';
  platform::FileStep step = platform::FileStep::open;
  if (auto written = platform::replace_file(dir / "sync_log.ini", text, &step); !written)
    return {{ConsoleStream::err,
             (step == platform::FileStep::open ? "Error opening log file: " : "Error writing to log file: ") +
                 written.error()}};
  return {};
}

ConsoleLines write_error_log(std::string_view error_message, const std::optional<std::string>& server_address,
                             const std::filesystem::path& dir) {
  // Masked before it is cut, so that no part of the address is left at the cut.
  const std::string masked = mask_server_address(error_message, server_address);
  const std::string entry =
      fmt::format("[{}] ERROR: {}\n", time_stamp(), cut_text(masked, LOG_LINE_LIMIT, masked.size()));
  platform::FileStep step = platform::FileStep::open;
  if (auto written = platform::append_file(dir / "sync_error_log.txt", entry, &step); !written)
    return {{ConsoleStream::err, (step == platform::FileStep::open ? "Error opening error log file: "
                                                                   : "Error writing to error log file: ") +
                                     written.error()}};
  return {};
}

}  // namespace quillet
