/*
 * Formats the scheduler's timestamps and log lines, appends lines to the event log, and turns
 * update events into JSON sent through env.events. Both writers read the clock before writing, so
 * an exception from the clock or from formatting reaches their caller, while a failed append or
 * send does not.
 */
#include "scheduler/update_log.h"

#include <fmt/format.h>

#include "calendar/trading_calendar.h"
#include "common/paths.h"
#include "platform/files.h"
#include "platform/text.h"

namespace ostrel {

std::string format_date_time(const platform::LocalDateTime& t) {
  return fmt::format("{} {:02}:{:02}:{:02}", format_date(t), t.hour, t.minute, t.second);
}

// Milliseconds are zero-padded to three digits: 7 ms gives the suffix ".007".
std::string format_date_time_ms(const platform::LocalDateTime& t) {
  return fmt::format("{}.{:03}", format_date_time(t), t.millisecond);
}

std::filesystem::path update_events_log_path() { return exe_dir_path() / "update_events.log"; }

std::string update_log_line(const platform::LocalDateTime& now, std::string_view task, std::string_view level,
                            std::string_view message) {
  return fmt::format("[{}] [{}] [{}] {}\n", format_date_time_ms(now), task, level, message);
}

void log_update_event(const UpdateEnv& env, std::string_view task, std::string_view level, std::string_view message) {
  // The append's status is discarded, so a lost line is never reported to the caller.
  const std::string line = update_log_line(env.clock->now_local(), task, level, message);
  (void)platform::append_file(env.event_log_path, line);
}

platform::gui::Json update_event_json(const UpdateEvent& event) {
  platform::gui::Json json = platform::gui::Json::object();
  json["timestamp"] = platform::utf8_lossy(event.timestamp);
  json["event_type"] = platform::utf8_lossy(event.event_type);
  json["message"] = platform::utf8_lossy(event.message);
  json["task_name"] = platform::utf8_lossy(event.task_name);
  return json;
}

std::string serialize_update_event(const UpdateEvent& event) { return update_event_json(event).dump(); }

void emit_update_event(const UpdateEnv& env, std::string_view event_type, std::string_view message,
                       std::string_view task_name) {
  // With no sink, the clock is not read and nothing is built.
  if (env.events == nullptr) return;
  const UpdateEvent event{format_date_time(env.clock->now_local()), std::string(event_type), std::string(message),
                          std::string(task_name)};
  // Only the send is guarded; building the event above can still throw to the caller.
  try {
    env.events->emit("update_event", update_event_json(event));
  } catch (...) {
    // A failed send is dropped, as the page would miss the event anyway.
  }
}

}  // namespace ostrel
