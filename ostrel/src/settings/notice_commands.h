// The notice and the advertisement that the updater stores, and the advertisement's link.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/values.h"
#include "common/paths.h"

namespace ostrel {

// `title` and `content` of announcement.ini, wherever they stand (the last line wins), with
// "(无标题)" and "(无内容)" for a missing line; "无法读取公告文件: " and the path when the file
// cannot be read as UTF-8.
Result<AnnouncementView> get_announcement(const std::filesystem::path& dir = data_dir());

// advertisement.png as "data:image/png;base64,..."; "无法读取广告图片: " and the path when the
// file cannot be read.
Result<std::string> get_advertisement_data_url(const std::filesystem::path& dir = data_dir());

// `base_url` with "?machine_code=" (or "&machine_code=" when it already holds "?") and the
// identifier, its " ", "&", "=", "#" and "+" percent-escaped.
std::string advertisement_link(std::string_view base_url, std::string_view machine_code);

// Opens the link with the user's default program; the identifier is "unknown" when it could not
// be read. Only http and https addresses are opened, never through a shell; otherwise, or when
// the opener fails, its error text.
Result<void> open_ad_url(const AppHandle& app, const std::string& base_url, const Result<std::string>& machine_code);

}  // namespace ostrel
