// The scheduler's two report channels: lines appended to update_events.log and "update_event"
// events for the settings page. Neither reports a failure to its caller.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/gui/webview_app.h"
#include "scheduler/update_env.h"

namespace ostrel {

// Task names, levels and event types of the scheduler's lines and events.
namespace task {
inline constexpr std::string_view startup = "startup", manual = "manual", queue = "queue", daily = "daily",
                                  wake = "wake", config_verify = "config_verify", data_verify = "data_verify";
}
namespace level {
inline constexpr std::string_view info = "INFO", start = "START", end = "END", success = "SUCCESS", error = "ERROR";
}
namespace event_type {
inline constexpr std::string_view start = "start", progress = "progress", success = "success", error = "error";
}

// "%Y-%m-%d %H:%M:%S" and the same with ".mmm" milliseconds (cut, not rounded); the date alone
// is calendar's format_date.
std::string format_date_time(const platform::LocalDateTime& t);
std::string format_date_time_ms(const platform::LocalDateTime& t);

// update_events.log in the directory of the running executable (the working directory when that
// cannot be found).
std::filesystem::path update_events_log_path();

// "[time.mmm] [task] [level] message\n", nothing escaped.
std::string update_log_line(const platform::LocalDateTime& now, std::string_view task, std::string_view level,
                            std::string_view message);

// Appends one line to env.event_log_path in a single append write; a failure loses the line.
void log_update_event(const UpdateEnv& env, std::string_view task, std::string_view level, std::string_view message);

struct UpdateEvent {
  std::string timestamp;  // "%Y-%m-%d %H:%M:%S"
  std::string event_type;
  std::string message;
  std::string task_name;
};
// The payload object, keys in the order timestamp, event_type, message, task_name; texts that
// are not valid UTF-8 have their bad bytes replaced so that the JSON can always be written.
platform::gui::Json update_event_json(const UpdateEvent& event);
// Its compact JSON text.
std::string serialize_update_event(const UpdateEvent& event);

// Sends "update_event" with the current local time to env.events; a failed send is dropped.
void emit_update_event(const UpdateEnv& env, std::string_view event_type, std::string_view message,
                       std::string_view task_name);

}  // namespace ostrel
