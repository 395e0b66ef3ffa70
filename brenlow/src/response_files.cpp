#include "response_files.h"

#include <ctime>
#include <ostream>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/text.h"

namespace brenlow {
namespace {

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool is_owned_header(std::string_view trimmed) {
  return platform::iequals_ascii(trimmed, "[AUTH]") || platform::iequals_ascii(trimmed, "[QUEUE]");
}

}  // namespace

std::string build_config_ini(const ApiResponse& reply, std::string_view existing) {
  std::string text;
  if (reply.auth) text += "[AUTH]\nmachine_code = " + reply.auth->machine_code + "\n";
  if (reply.queue_time) text += "[QUEUE]\nqueue_time = " + *reply.queue_time + "\n";

  // Sections kept by other programs (the tray host's [OVERLAY]) survive the rewrite; lines
  // before the first section header belong to nobody and are dropped.
  bool keep = false;
  std::size_t pos = 0;
  while (pos < existing.size()) {
    auto end = existing.find('\n', pos);
    const std::string_view line = existing.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? existing.size() : end + 1;
    const auto trimmed = platform::trim_white_space(line);
    if (trimmed.starts_with("[")) keep = !is_owned_header(trimmed);
    if (keep) {
      text += line;
      text += '\n';
    }
  }
  return text;
}

bool usable_server_address(std::string_view ip) {
  return !has_control_character(ip) && platform::is_absolute_http_url(std::string(ip) + "/config");
}

platform::Status save_announcement(const Announcement& a, const std::filesystem::path& dir) {
  const std::string text =
      fmt::format("[ANNOUNCEMENT]\ntitle = {}\ncontent = {}\npublish_time = {}\nlocal_update_time = {}\n", a.title,
                  a.content, a.publish_time, platform::format_local_time(platform::now_seconds(), "%Y-%m-%d %H:%M:%S"));
  return platform::replace_file(dir / "announcement.ini", text);
}

platform::Status save_advertisement(const Advertisement& a, const std::filesystem::path& dir) {
  auto bytes = platform::base64_decode(a.data);
  if (!bytes) return platform::fail(bytes.error());
  return platform::replace_file(dir / "advertisement.png", *bytes);
}

platform::Status save_response_files(const ApiResponse& reply, std::ostream& console,
                                     const std::filesystem::path& dir) {
  // A line break or NUL in these values would add lines and sections to config.ini.
  const auto unsafe = [](std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != v.npos; };
  if (reply.auth && unsafe(reply.auth->machine_code))
    return platform::fail("服务器返回的 machine_code 含有换行或空字符");
  if (reply.queue_time && unsafe(*reply.queue_time)) return platform::fail("服务器返回的 queue_time 含有换行或空字符");

  const auto config_path = dir / "config.ini";
  const auto existing = platform::read_text_file(config_path);
  if (auto written = platform::replace_file(config_path, build_config_ini(reply, existing ? *existing : "")); !written)
    return written;
  console << "✅ 已保存 config.ini\n";

  if (reply.announcement)
    if (auto saved = save_announcement(*reply.announcement, dir); !saved) return saved;
  if (reply.advertisement)
    if (auto saved = save_advertisement(*reply.advertisement, dir); !saved) return saved;

  if (reply.ip) {
    const auto trimmed = platform::trim_white_space(*reply.ip);
    // Full Unicode lower-casing maps no character but ASCII letters onto "admin", so ASCII suffices.
    if (!trimmed.empty() && platform::ascii_lower(trimmed) != "admin" && usable_server_address(*reply.ip)) {
      if (auto written = write_server_address(*reply.ip, dir); !written) return written;
      console << "✅ 本地服务器地址已更新。\n";
    }
  }
  return {};
}

}  // namespace brenlow
