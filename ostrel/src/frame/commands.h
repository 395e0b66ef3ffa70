// The dispatcher: the program's own page commands as one table of name to handler, with their
// arguments, result encodings and error replies. It includes the modules whose bodies it serves;
// none of them includes it.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/host_services.h"
#include "common/values.h"
#include "platform/gui/webview_app.h"
#include "scheduler/update_jobs.h"

namespace ostrel {

// Answers one call with the encoded result, or the text that rejects it.
using CommandHandler = std::function<Result<Json>(const AppHandle&, const platform::gui::CommandCall&)>;

// A line of the table: the handler, and whether its body runs on a worker thread (bodies that scan
// the database, so the window's main loop never waits for them). The reply is sent from the main
// loop either way.
struct CommandEntry {
  CommandEntry() = default;
  CommandEntry(CommandHandler h, bool worker = false) : handler(std::move(h)), on_worker(worker) {}
  CommandHandler handler;
  bool on_worker = false;
};
using CommandTable = std::map<std::string, CommandEntry, std::less<>>;

// A table line whose body runs on a worker thread.
inline CommandEntry on_worker_thread(CommandHandler handler) { return CommandEntry(std::move(handler), true); }

// The argument `key` of the call as a boolean or a text; a missing one or one of another JSON
// type fails with the text the pages know ("invalid args `key` for command `name`: ...").
template <class T>
Result<T> command_argument(const platform::gui::CommandCall& call, const char* key);

// A body's result as the page receives it: nothing as null, texts and booleans as themselves,
// the shared value types through to_json; a failure stays a failure.
template <class T>
Result<Json> encode_result(const Result<T>& r) {
  if (!r) return platform::fail(r.error());
  if constexpr (std::is_same_v<T, void>)
    return Json(nullptr);
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>)
    return Json(*r);
  else
    return to_json(*r);
}

// A handler for a body called with the handle alone.
template <class Body>
CommandHandler command(Body body) {
  return [body = std::move(body)](const AppHandle& app, const platform::gui::CommandCall&) {
    return encode_result(body(app));
  };
}

// A handler for a body called with the handle and the arguments named by `keys`, as Args. They
// are checked in order, and the first missing or mistyped one rejects the call before the body
// runs. Other members of the argument object are ignored.
template <class... Args, class Body>
CommandHandler command(std::array<const char*, sizeof...(Args)> keys, Body body) {
  return [keys, body = std::move(body)](const AppHandle& app, const platform::gui::CommandCall& call) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Result<Json> {
      // Braced initialisation reads the arguments left to right.
      std::tuple<Result<Args>...> values{command_argument<Args>(call, keys[I])...};
      std::optional<std::string> refused;
      ((refused || std::get<I>(values) ? void() : void(refused = std::get<I>(values).error())), ...);
      if (refused) return platform::fail(*refused);
      return encode_result(body(app, *std::get<I>(values)...));
    }
    (std::index_sequence_for<Args...>{});
  };
}

// What the two update commands run with: a job context whose events go through the calling
// window's handle.
using JobContextFor = std::function<JobContext(const AppHandle&)>;

// The thirteen commands of this build, their bodies given `services` and `job_context`; the
// program's table is program_commands (wiring.h).
CommandTable page_commands(HostServices& services, JobContextFor job_context);

// Handles a page call of a command in the table and replies; false (nothing sent) for any other
// name. A line marked for a worker thread, while the application runs, has its body run on a
// detached thread and its one reply posted back to the main loop (a body that throws is rejected
// with the exception's text); without a running application, or when no thread can be started,
// the body runs here.
bool dispatch_command(const AppHandle& app, platform::gui::CommandCall& call, const CommandTable& commands);

// Resolves the call with the result, or rejects it with the error text as a JSON string.
void reply_command_result(platform::gui::CommandCall& call, const Result<Json>& outcome);

// The text of config.ini in the data directory.
Result<std::string> get_ini_content(const AppHandle& app);

}  // namespace ostrel
