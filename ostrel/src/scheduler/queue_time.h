// The server-given time of day for the queue run, as the configuration updater stores it in
// config.ini.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {

struct QueueTime {
  unsigned hour = 0;    // 0-23
  unsigned minute = 0;  // 0-59
  unsigned second = 0;  // 0-59
  friend bool operator==(const QueueTime&, const QueueTime&) = default;
};

// The time of one value: "YYYY-MM-DD HH:MM:SS" with a real date (the date is ignored), or
// "H:M" / "H:M:S" of decimal digits, each part optionally after one "+". None otherwise.
std::optional<QueueTime> parse_queue_time_value(std::string_view value);

// The first line of the settings text, in any section, whose key is "queue_time" or "time" (any
// case) and whose value parses; none when no line does.
std::optional<QueueTime> find_queue_time(std::string_view text);

// find_queue_time on the file; none when it is missing, unreadable or not UTF-8.
std::optional<QueueTime> read_queue_time(const std::filesystem::path& config_file);

}  // namespace ostrel
