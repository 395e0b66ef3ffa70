// The program's own page commands: names, arguments, result encodings and error replies.
#pragma once
#include <functional>
#include <string>

#include "common/values.h"
#include "platform/gui/webview_app.h"

namespace ostrel {

// The bodies behind the thirteen commands. The program fills them with the real ones; tests
// with their own.
struct CommandBodies {
  std::function<Result<OverlayFlags>(const AppHandle&)> get_overlay_flags;  // never fails once built
  std::function<Result<void>(const AppHandle&, bool analysis, bool minutes)> set_overlay_flags;
  std::function<Result<std::string>(const AppHandle&)> get_ini_content;
  std::function<Result<TdxPathStatus>()> ensure_tdx_path_configured;  // never fails once built
  std::function<Result<TdxPathStatus>(const std::string& new_path)> set_new_tdx_path;
  std::function<Result<std::string>(bool enable)> set_autostart;
  std::function<Result<bool>()> check_autostart;
  std::function<Result<AnnouncementView>(const AppHandle&)> get_announcement;
  std::function<Result<std::string>(const AppHandle&)> get_advertisement_data_url;
  std::function<Result<void>(const AppHandle&, const std::string& base_url)> open_ad_url;
  std::function<Result<std::string>()> get_latest_db_date;
  std::function<Result<std::string>(const AppHandle&)> get_sync_log;
  std::function<Result<std::string>(const AppHandle&)> manual_update_all_data;
};

// The bodies of this build.
CommandBodies program_command_bodies();

// Handles a page call of one of the thirteen commands and replies; false (nothing sent) for any
// other name.
bool dispatch_command(const AppHandle& app, platform::gui::CommandCall& call, const CommandBodies& bodies);

// Resolves the call with the result, or rejects it with the error text as a JSON string.
void reply_command_result(platform::gui::CommandCall& call, const Result<Json>& outcome);

// The text of config.ini in the data directory.
Result<std::string> get_ini_content(const AppHandle& app);

}  // namespace ostrel
