/*
 * Parses the queue time out of config.ini text. read_queue_time reads the file, and
 * find_queue_time walks it line by line, skipping blanks, comment lines and section headers. It
 * passes the value of each queue_time or time key to parse_queue_time_value, which tries the full
 * date-time form first and the clock form second. A matching line whose value does not parse is
 * passed over, and the search goes on.
 */
#include "scheduler/queue_time.h"

#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace ostrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only, after at most one "+"; none when empty or beyond 32 bits.
std::optional<std::uint32_t> unsigned_part(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps value below UINT32_MAX * 10 + 10, so the 64-bit sum cannot
    // wrap on a long string of digits.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Exactly `width` digits at `at`.
std::optional<int> fixed_digits(std::string_view text, std::size_t at, std::size_t width) {
  // A field that would run past the end fails before any byte is read.
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<QueueTime> checked(std::uint32_t h, std::uint32_t m, std::uint32_t s) {
  // Both forms end here, so "24:00" and "12:60:00" are refused whatever their shape.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  return QueueTime{h, m, s};
}

std::optional<QueueTime> date_time_form(std::string_view v) {
  // YYYY-MM-DD HH:MM:SS
  if (v.size() != 19 || v[4] != '-' || v[7] != '-' || v[10] != ' ' || v[13] != ':' || v[16] != ':') return std::nullopt;
  const auto year = fixed_digits(v, 0, 4), month = fixed_digits(v, 5, 2), day = fixed_digits(v, 8, 2);
  const auto h = fixed_digits(v, 11, 2), m = fixed_digits(v, 14, 2), s = fixed_digits(v, 17, 2);
  if (!year || !month || !day || !h || !m || !s) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  // A day that does not exist in that month rolls into the next one.
  const auto civil = platform::civil_from_days(platform::days_from_civil(*year, *month, *day));
  // For example, "2023-02-30" comes back as 2023-03-02, so the month differs and the value is
  // refused.
  if (civil.month != *month || civil.day != *day) return std::nullopt;
  return checked(*h, *m, *s);
}

std::optional<QueueTime> clock_form(std::string_view v) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto colon = v.find(':');
    parts.push_back(v.substr(0, colon));
    if (colon == std::string_view::npos) break;
    v.remove_prefix(colon + 1);
    // Stops once a fourth part is followed by another colon. "1:2:3:4" has four parts and no more
    // colons, so it is refused by the size check below instead.
    if (parts.size() > 3) return std::nullopt;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  // A two-part value leaves the seconds at zero, so "7:05" gives 07:05:00. "7:" splits into "7"
  // and an empty part, which unsigned_part rejects.
  std::uint32_t values[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = unsigned_part(parts[i]);
    if (!part) return std::nullopt;
    values[i] = *part;
  }
  return checked(values[0], values[1], values[2]);
}

}  // namespace

std::optional<QueueTime> parse_queue_time_value(std::string_view value) {
  if (auto t = date_time_form(value)) return t;
  return clock_form(value);
}

std::optional<QueueTime> find_queue_time(std::string_view text) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    // Trimming takes a carriage return before the line feed with the other white space.
    const std::string_view line = platform::trim_white_space(text.substr(0, lf));
    // With no line feed left, the rest of the text is the last line and is all consumed, which
    // ends the loop.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Only U+212A lowercases to an ASCII letter (k), which neither key holds: ASCII folding is exact.
    const std::string key = platform::ascii_lower(platform::trim_white_space(line.substr(0, eq)));
    // For example, "time=abc" followed by "queue_time=8:30" yields 08:30:00, because the first
    // line is passed over.
    if (key != "queue_time" && key != "time") continue;
    if (auto t = parse_queue_time_value(platform::trim_white_space(line.substr(eq + 1)))) return t;
  }
  return std::nullopt;
}

std::optional<QueueTime> read_queue_time(const std::filesystem::path& config_file) {
  const auto text = platform::read_text_file(config_file);
  // A missing or unreadable file counts as no queue time, and the pass logs it and polls again.
  if (!text) return std::nullopt;
  return find_queue_time(*text);
}

}  // namespace ostrel
