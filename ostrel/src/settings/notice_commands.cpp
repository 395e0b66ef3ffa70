/*
 * Reads the notice and the advertisement picture that sit in the data directory for the pages, and
 * builds and opens the advertisement's link with the installation identifier in its query.
 * get_announcement uses the same line splitter and key split as config.ini but ignores section
 * headers, so a title or content key counts wherever it stands. open_ad_url takes the identifier's
 * read result as it is, so a failed read still opens the link.
 */
#include "settings/notice_commands.h"

#include "settings/config_ini.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"

namespace ostrel {

Result<AnnouncementView> get_announcement(const std::filesystem::path& dir) {
  const auto file = dir / "announcement.ini";
  auto text = platform::read_text_file(file);
  if (!text) return platform::fail("无法读取公告文件: " + file.string());
  // The placeholders stay only for a key that no line sets.
  AnnouncementView view{"(无标题)", "(无内容)"};
  for (std::string_view raw : settings_lines(*text)) {
    const std::string_view line = platform::trim_white_space(raw);
    // Header lines have no "=", so split_key_value drops them below.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto kv = split_key_value(line);
    if (!kv) continue;
    // ASCII lowercasing equals the full mapping for these two keys (no "k" in them).
    const std::string key = platform::ascii_lower(kv->key);
    if (key == "title") view.title = kv->value;
    if (key == "content") view.content = kv->value;
  }
  return view;
}

Result<std::string> get_advertisement_data_url(const std::filesystem::path& dir) {
  const auto file = dir / "advertisement.png";
  auto bytes = platform::read_file(file);
  if (!bytes) return platform::fail("无法读取广告图片: " + file.string());
  // The media type is fixed; the bytes are encoded as read.
  return "data:image/png;base64," + platform::base64_encode(*bytes);
}

std::string advertisement_link(std::string_view base_url, std::string_view machine_code) {
  // Only what would end the value or change the query is escaped.
  std::string id(machine_code);
  // Each replacement adds only "%", digits and capitals, which no later pair matches, so nothing
  // is escaped twice: "a b&c" becomes "a%20b%26c".
  for (auto [from, to] : {std::pair{" ", "%20"}, {"&", "%26"}, {"=", "%3D"}, {"#", "%23"}, {"+", "%2B"}})
    id = platform::replace_all(id, from, to);
  const char* joint = base_url.find('?') != std::string_view::npos ? "&machine_code=" : "?machine_code=";
  return std::string(base_url) + joint + id;
}

Result<void> open_ad_url(const AppHandle& app, const std::string& base_url, const Result<std::string>& machine_code) {
  const std::string link = advertisement_link(base_url, machine_code ? *machine_code : "unknown");
  if (auto opened = app.open_url(link); !opened) return platform::fail(opened.error());
  return {};
}

}  // namespace ostrel
