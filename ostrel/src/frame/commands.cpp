/*
 * Implements the dispatcher: argument extraction with the pages' error texts, reply encoding, and
 * the table of page commands. dispatch_command looks a name up in a CommandTable and runs the
 * handler through run_body, so exceptions become failures. It answers through
 * reply_command_result, either inline or, for worker lines, from a detached thread whose reply is
 * posted back to the main loop. page_commands binds each name to a body and captures the
 * HostServices by pointer, so that object must outlive the table.
 */
#include "frame/commands.h"

#include <fmt/format.h>

#include "common/paths.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "records/record_queries.h"
#include "scheduler/update_commands.h"
#include "settings/autostart.h"
#include "settings/config_ini.h"
#include "settings/notice_commands.h"
#include "settings/tdx_settings.h"

namespace ostrel {
namespace {

using platform::gui::CommandCall;

// Why an argument cannot be used: missing, or of another JSON type than the parameter's.
std::string type_name(const Json& v) {
  // Describes the offending value for the mistype message: an integer 5 gives "integer `5`", and a
  // string gives its quoted JSON text.
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  // Arrays and objects are named without their contents.
  if (v.is_array()) return "sequence";
  return "map";
}

}  // namespace

template <class T>
Result<T> command_argument(const CommandCall& call, const char* key) {
  constexpr const char* expected = std::is_same_v<T, bool> ? "a boolean" : "a string";
  auto reject = [&](const std::string& detail) {
    return platform::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, detail));
  };
  auto it = call.args.find(key);
  // A missing key, e.g. "enable" absent from set_autostart, yields "invalid args `enable` for
  // command `set_autostart`: command set_autostart missing required key enable".
  if (it == call.args.end()) return reject(fmt::format("command {} missing required key {}", call.command, key));
  if constexpr (std::is_same_v<T, bool>) {
    // There is no conversion: the integer 1 is rejected as "invalid type: integer `1`, expected a
    // boolean" rather than read as true.
    if (!it->is_boolean()) return reject(fmt::format("invalid type: {}, expected {}", type_name(*it), expected));
    return it->template get<bool>();
  } else {
    if (!it->is_string()) return reject(fmt::format("invalid type: {}, expected {}", type_name(*it), expected));
    return it->template get<std::string>();
  }
}

// Explicit instantiations for the two argument types, needed because the template body lives in
// this file while callers see only the header declaration.
template Result<bool> command_argument<bool>(const CommandCall&, const char*);
template Result<std::string> command_argument<std::string>(const CommandCall&, const char*);

void reply_command_result(CommandCall& call, const Result<Json>& outcome) {
  // A failure is rejected with its error text wrapped as a JSON string.
  if (!outcome) return call.reply(false, Json(outcome.error()));
  // A result that cannot be encoded (text that is not UTF-8) is rejected with the encoder's text.
  try {
    (void)outcome->dump();
  } catch (const Json::exception& e) {
    // Encoding is tried here so that an unencodable result is rejected with the encoder's message
    // instead of throwing while the reply is serialised; the outcome itself is then not sent.
    return call.reply(false, Json(std::string(e.what())));
  }
  // Reached only after dump succeeded, so each path through this function replies exactly once.
  call.reply(true, *outcome);
}

namespace {

// The body's result; what it throws becomes a rejection, so the call is still answered once.
Result<Json> run_body(const CommandHandler& handler, const AppHandle& app, const CommandCall& call) {
  // Catches everything, so dispatch_command always has a Result to reply with.
  try {
    return handler(app, call);
  } catch (const std::exception& e) {
    return platform::fail(std::string(e.what()));
  } catch (...) {
    // Exceptions of other types carry no text, so the command name is reported instead, e.g.
    // "command get_sync_log failed".
    return platform::fail(fmt::format("command {} failed", call.command));
  }
}

}  // namespace

bool dispatch_command(const AppHandle& app, CommandCall& call, const CommandTable& commands) {
  const auto it = commands.find(call.command);
  // Unknown names and lines with an empty handler return false without replying.
  if (it == commands.end() || !it->second.handler) return false;
  const CommandEntry& entry = it->second;
  // Runs inline when the line is not marked for a worker or the application is not running; either
  // way the reply has been sent before returning true.
  if (!entry.on_worker || !app.running()) {
    reply_command_result(call, run_body(entry.handler, app, call));
    return true;
  }
  // The call moves to the worker; its reply callback is only ever invoked on the main loop.
  auto moved = std::make_shared<CommandCall>(std::move(call));
  // The closure owns a shared copy of the moved call and of the handler, so both stay alive after
  // dispatch_command returns. The caller's call is left moved-from.
  auto work = [app, handler = entry.handler, moved] {
    // The outcome is held by shared_ptr, so the main-loop closure shares it rather than copying
    // the Result.
    auto outcome = std::make_shared<Result<Json>>(run_body(handler, app, *moved));
    app.run_on_main([moved, outcome] { reply_command_result(*moved, *outcome); });
  };
  // If no thread can be started, the work runs on this thread, but its reply still goes through
  // run_on_main rather than being sent directly.
  if (!platform::start_detached_thread(work)) work();
  return true;
}

// Reads the file anew on each call; a read failure becomes the command's rejection text.
Result<std::string> get_ini_content(const AppHandle&) { return platform::read_text_file(data_dir() / "config.ini"); }

CommandTable page_commands(HostServices& services, JobContextFor job_context) {
  using Text = std::string;
  // Taken by pointer so each lambda captures only the address; services must outlive the returned
  // table.
  HostServices* host = &services;
  return {
      {"get_overlay_flags",
       command([host](const AppHandle&) -> Result<OverlayFlags> { return get_overlay_flags(*host); })},
      {"set_overlay_flags", command<bool, bool>({"analysis", "minutes"},
                                                [host](const AppHandle& app, bool analysis, bool minutes) {
                                                  // Arguments bind in the order of the keys, so
                                                  // "analysis" fills analysis and "minutes" fills
                                                  // minutes.
                                                  return set_overlay_flags(app, *host, analysis, minutes);
                                                })},
      {"get_ini_content", command(get_ini_content)},
      {"ensure_tdx_path_configured",
       command([](const AppHandle&) -> Result<TdxPathStatus> { return ensure_tdx_path_configured(); })},
      {"set_new_tdx_path",
       command<Text>({"newPath"}, [](const AppHandle&, const Text& path) { return set_new_tdx_path(path); })},
      {"set_autostart", command<bool>({"enable"}, [](const AppHandle&, bool enable) { return set_autostart(enable); })},
      {"check_autostart", command([](const AppHandle&) { return check_autostart(); })},
      {"get_announcement", command([](const AppHandle&) { return get_announcement(); })},
      {"get_advertisement_data_url", command([](const AppHandle&) { return get_advertisement_data_url(); })},
      {"open_ad_url", command<Text>({"baseUrl"},
                                    [](const AppHandle& app, const Text& base_url) {
                                      // The machine code is read on each call, not when the table
                                      // is built.
                                      return open_ad_url(app, base_url, read_machine_code());
                                    })},
      {"get_latest_db_date",
       on_worker_thread(command([](const AppHandle&) { return get_latest_db_date(read_machine_code()); }))},
      {"get_sync_log",
       on_worker_thread(command([job_context](const AppHandle& app) { return get_sync_log(job_context(app).env); }))},
      {"manual_update_all_data",
       command([job_context](const AppHandle& app) { return manual_update_all_data(job_context(app)); })},
  };
}

}  // namespace ostrel
