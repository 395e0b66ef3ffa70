// Start with the user's session: a shell link to the running executable in the user's Startup
// folder. The link's existence is the whole setting.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "common/values.h"

namespace ostrel {

// The roaming application-data folder joined with Microsoft/Windows/Start Menu/Programs/Startup;
// none when there is no roaming folder.
std::optional<std::filesystem::path> startup_folder();

// The Startup folder joined with "Ostrelvista.lnk".
std::optional<std::filesystem::path> startup_shortcut_path();

// Writes (enable) or deletes the link and returns the text for the page. Failures name the step
// that failed: "无法获取用户目录", "无法获取程序路径: ", "无法创建启动文件夹: ",
// "创建快捷方式失败: ", "保存快捷方式失败: ", "无法删除快捷方式: ".
Result<std::string> set_autostart(bool enable);

// Whether anything exists at the link's path; "无法获取用户目录" without a roaming folder.
Result<bool> check_autostart();

}  // namespace ostrel
