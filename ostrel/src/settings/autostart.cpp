/*
 * Turns starting with the user's session on and off by writing or deleting Ostrelvista.lnk in the
 * Startup folder under the roaming application-data folder, and reports the setting by whether
 * anything stands at that path. set_autostart and check_autostart both build the path from
 * startup_folder, so the setting they write and the one they read are the same file.
 */
#include "settings/autostart.h"

#include "platform/files.h"
#include "platform/shell_link.h"
#include "platform/system.h"

namespace ostrel {
namespace {
constexpr const char* kNoUserFolder = "无法获取用户目录";

// Any entry of the link's name, a dangling symbolic link included.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow the link, so a link whose target is gone still counts as
  // present; a status that cannot be read reads as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}
}

std::optional<std::filesystem::path> startup_folder() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

std::optional<std::filesystem::path> startup_shortcut_path() {
  auto folder = startup_folder();
  if (!folder) return std::nullopt;
  return *folder / "Ostrelvista.lnk";
}

Result<std::string> set_autostart(bool enable) {
  const auto folder = startup_folder();
  if (!folder) return platform::fail(kNoUserFolder);
  const auto link = *folder / "Ostrelvista.lnk";
  if (!enable) {
    // Disabling when no link exists still succeeds, so the command can be repeated.
    if (entry_exists(link)) {
      if (auto removed = platform::remove_file(link); !removed)
        return platform::fail("无法删除快捷方式: " + removed.error());
    }
    return std::string("✓ 已禁用开机自动启动");
  }
  // The link points at the executable as it runs now.
  const auto exe = platform::executable_path();
  if (!exe) return platform::fail("无法获取程序路径: the path of the running executable cannot be read");
  if (auto made = platform::create_directories(*folder); !made)
    return platform::fail("无法创建启动文件夹: " + made.error());
  auto bytes = platform::make_shell_link(*exe);
  if (!bytes) return platform::fail("创建快捷方式失败: " + bytes.error());
  if (auto saved = platform::save_shell_link(link, *bytes); !saved)
    return platform::fail("保存快捷方式失败: " + saved.error());
  return std::string("✓ 已启用开机自动启动");
}

Result<bool> check_autostart() {
  const auto link = startup_shortcut_path();
  if (!link) return platform::fail(kNoUserFolder);
  // Only presence is checked; the link's target is never compared with the running executable.
  return entry_exists(*link);
}

}  // namespace ostrel
