/*
 * Turns a named command from the GUI's CommandCall into a call on a CommandBodies table and sends
 * one reply: success with the JSON result, or failure with an error text. Arguments are read by
 * name and type through argument, and results become JSON through encoded and the to_json
 * overloads. reply_command_result refuses any result the JSON library cannot dump.
 * program_command_bodies fills the table with the program's own functions, so a different table
 * can be passed in their place.
 */
#include "commands.h"

#include <fmt/format.h>

#include "autostart.h"
#include "config_ini.h"
#include "notice_commands.h"
#include "paths.h"
#include "platform/files.h"
#include "program_jobs.h"
#include "record_queries.h"
#include "tdx_settings.h"
#include "update_commands.h"

namespace ostrel {
namespace {

using platform::gui::CommandCall;

// Why an argument cannot be used: missing, or of another JSON type than the parameter's.
std::string type_name(const Json& v) {
  // Integers are tested before other numbers, so 3 reads as an integer and 3.5 as floating point;
  // whatever is left is an object.
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

// A missing key or a value of the wrong JSON type fails with a message naming the key, the command
// and what was found. For example, enable = "yes" gives: invalid type: string "yes", expected a
// boolean.
template <class T>
Result<T> argument(const CommandCall& call, const char* key) {
  constexpr const char* expected = std::is_same_v<T, bool> ? "a boolean" : "a string";
  auto reject = [&](const std::string& detail) {
    return platform::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, detail));
  };
  auto it = call.args.find(key);
  if (it == call.args.end()) return reject(fmt::format("command {} missing required key {}", call.command, key));
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return reject(fmt::format("invalid type: {}, expected {}", type_name(*it), expected));
    return it->template get<bool>();
  } else {
    if (!it->is_string()) return reject(fmt::format("invalid type: {}, expected {}", type_name(*it), expected));
    return it->template get<std::string>();
  }
}

// Failures pass their text on, void becomes JSON null, strings and booleans become plain values,
// and any other type needs a to_json overload.
template <class T>
Result<Json> encoded(const Result<T>& r) {
  if (!r) return platform::fail(r.error());
  if constexpr (std::is_same_v<T, void>)
    return Json(nullptr);
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>)
    return Json(*r);
  else
    return to_json(*r);
}

}  // namespace

Json to_json(const OverlayFlags& f) {
  Json j = Json::object();
  j["analysis"] = f.analysis;
  j["minutes"] = f.minutes;
  return j;
}

Json to_json(const TdxPathStatus& s) {
  Json j = Json::object();
  j["path"] = s.path;
  j["is_valid"] = s.is_valid;
  j["error_msg"] = s.error_msg;
  return j;
}

Json to_json(const AnnouncementView& a) {
  Json j = Json::object();
  j["title"] = a.title;
  j["content"] = a.content;
  return j;
}

void reply_command_result(CommandCall& call, const Result<Json>& outcome) {
  if (!outcome) return call.reply(false, Json(outcome.error()));
  // A result that cannot be encoded (text that is not UTF-8) is rejected with the encoder's text.
  try {
    (void)outcome->dump();
  } catch (const Json::exception& e) {
    return call.reply(false, Json(std::string(e.what())));
  }
  call.reply(true, *outcome);
}

// Returns false, without replying, only for an unknown command name. Every known command gets
// exactly one reply, argument errors included, and then true is returned.
bool dispatch_command(const AppHandle& app, CommandCall& call, const CommandBodies& b) {
  const std::string& c = call.command;
  auto reply = [&](const Result<Json>& r) { reply_command_result(call, r); };
  // Reads one argument and replies with either its error or the body's result, so commands with a
  // single argument need no checks of their own.
  auto with_bool = [&](const char* key, auto&& body) {
    auto value = argument<bool>(call, key);
    if (!value) return reply(platform::fail(value.error()));
    reply(body(*value));
  };
  auto with_text = [&](const char* key, auto&& body) {
    auto value = argument<std::string>(call, key);
    if (!value) return reply(platform::fail(value.error()));
    reply(body(*value));
  };

  if (c == "get_overlay_flags") {
    reply(encoded(b.get_overlay_flags(app)));
  } else if (c == "set_overlay_flags") {
    auto analysis = argument<bool>(call, "analysis");
    // reply returns nothing, so the comma lets the failure path return true: the command was known
    // even though its arguments were not. Analysis is checked first, so when both are wrong only
    // its error is sent.
    if (!analysis) return reply(platform::fail(analysis.error())), true;
    auto minutes = argument<bool>(call, "minutes");
    if (!minutes) return reply(platform::fail(minutes.error())), true;
    reply(encoded(b.set_overlay_flags(app, *analysis, *minutes)));
  } else if (c == "get_ini_content") {
    reply(encoded(b.get_ini_content(app)));
  } else if (c == "ensure_tdx_path_configured") {
    reply(encoded(b.ensure_tdx_path_configured()));
  } else if (c == "set_new_tdx_path") {
    with_text("newPath", [&](const std::string& p) { return encoded(b.set_new_tdx_path(p)); });
  } else if (c == "set_autostart") {
    with_bool("enable", [&](bool e) { return encoded(b.set_autostart(e)); });
  } else if (c == "check_autostart") {
    reply(encoded(b.check_autostart()));
  } else if (c == "get_announcement") {
    reply(encoded(b.get_announcement(app)));
  } else if (c == "get_advertisement_data_url") {
    reply(encoded(b.get_advertisement_data_url(app)));
  } else if (c == "open_ad_url") {
    with_text("baseUrl", [&](const std::string& u) { return encoded(b.open_ad_url(app, u)); });
  } else if (c == "get_latest_db_date") {
    reply(encoded(b.get_latest_db_date()));
  } else if (c == "get_sync_log") {
    reply(encoded(b.get_sync_log(app)));
  } else if (c == "manual_update_all_data") {
    reply(encoded(b.manual_update_all_data(app)));
  } else {
    return false;
  }
  return true;
}

// A failed read becomes the reply's error text.
Result<std::string> get_ini_content(const AppHandle&) { return platform::read_text_file(data_dir() / "config.ini"); }

// Lambdas adapt functions that take no AppHandle, or that need more values, to the table's
// signatures.
CommandBodies program_command_bodies() {
  CommandBodies b;
  b.get_overlay_flags = [](const AppHandle&) -> Result<OverlayFlags> { return get_overlay_flags(); };
  b.set_overlay_flags = [](const AppHandle& app, bool analysis, bool minutes) {
    return set_overlay_flags(app, analysis, minutes);
  };
  b.get_ini_content = get_ini_content;
  b.ensure_tdx_path_configured = []() -> Result<TdxPathStatus> { return ensure_tdx_path_configured(); };
  b.set_new_tdx_path = [](const std::string& new_path) { return set_new_tdx_path(new_path); };
  b.set_autostart = set_autostart;
  b.check_autostart = check_autostart;
  b.get_announcement = [](const AppHandle&) { return get_announcement(); };
  b.get_advertisement_data_url = [](const AppHandle&) { return get_advertisement_data_url(); };
  b.open_ad_url = [](const AppHandle& app, const std::string& base_url) {
    // The machine code is read at each call rather than when the table is built, so a code saved
    // later is the one used.
    return open_ad_url(app, base_url, read_machine_code());
  };
  b.get_latest_db_date = [] { return get_latest_db_date(read_machine_code()); };
  b.get_sync_log = [](const AppHandle& app) { return get_sync_log(program_job_context(app).env); };
  b.manual_update_all_data = [](const AppHandle& app) { return manual_update_all_data(program_job_context(app)); };
  return b;
}

}  // namespace ostrel
