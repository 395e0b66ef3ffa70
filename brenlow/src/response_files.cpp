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

enum class LineKind { blank, header, broken_header, entry, keyless_entry };

struct LineView {
  LineKind kind;
  std::string section;  // lower-cased, for a header
};

// A line as the client's INI reader sees it, the strictest of config.ini's readers: cut at the
// first ";" or "#", a header is the text between "[" and the last "]", trimmed, in any case; a
// header without "]" or an entry without a key makes it refuse the whole file.
LineView client_view(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = platform::trim_white_space(line);
  line = platform::trim_white_space(line.substr(0, line.find_first_of(";#")));
  if (line.empty()) return {LineKind::blank, {}};
  if (line.front() == '[') {
    const auto close = line.rfind(']');
    if (close == std::string_view::npos) return {LineKind::broken_header, {}};
    return {LineKind::header, platform::ascii_lower(platform::trim_white_space(line.substr(1, close - 1)))};
  }
  if (platform::trim_white_space(line.substr(0, line.find_first_of("=:"))).empty())
    return {LineKind::keyless_entry, {}};
  return {LineKind::entry, {}};
}

}  // namespace

std::string build_config_ini(const ApiResponse& reply, std::string_view existing) {
  std::string text;
  if (reply.auth) text += "[AUTH]\nmachine_code = " + reply.auth->machine_code + "\n";
  if (reply.queue_time) text += "[QUEUE]\nqueue_time = " + *reply.queue_time + "\n";

  // Sections kept by other programs (the tray host's [OVERLAY]) survive the rewrite. A section
  // any reader takes for [AUTH] or [QUEUE] is ours and goes, or a reader would find a stale
  // value in it; so do lines before the first header, sections that are not UTF-8 and lines
  // that would make a reader refuse the whole file.
  std::string section;
  bool keep = false;
  const auto close_section = [&] {
    if (keep && platform::check_utf8(section)) text += section;
    section.clear();
  };
  std::size_t pos = 0;
  while (pos < existing.size()) {
    auto end = existing.find('\n', pos);
    const std::string_view line = existing.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? existing.size() : end + 1;
    const LineView view = client_view(line);
    if (view.kind == LineKind::header || view.kind == LineKind::broken_header) {
      close_section();
      keep = view.kind == LineKind::header && view.section != "auth" && view.section != "queue";
    } else if (view.kind == LineKind::keyless_entry) {
      continue;
    }
    if (keep) {
      section += line;
      section += '\n';
    }
  }
  close_section();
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
  // Read as bytes: a config.ini that is partly not UTF-8 still has sections worth keeping.
  const auto existing = platform::read_file(config_path);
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
