// Per-security signal files: a run of 8-byte records (date as YYYYMMDD int32, value as float32,
// both little-endian) that the terminal charts.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillet {

struct SignalPoint {
  std::int32_t date = 0;  // YYYYMMDD
  float value = 0;
};

// One input pair: the day as received ("2025-12-12" or "20251212") and its value.
struct DayValue {
  std::string day;
  float value = 0;
};

// Market digit of a security code: '0' for codes starting with 0, 2 or 3, '1' for 6, else '2'.
char market_prefix(std::string_view security_code);

// The point for `day_text` (dashes removed, then read as a signed 32-bit decimal number), or none
// when the text is not such a number or `stored_points` (sorted by date, one point per date)
// already holds that date.
std::optional<SignalPoint> new_signal_point(std::span<const SignalPoint> stored_points, std::string_view day_text,
                                            float value);

// Why a security's file was not written. `invalid_code`: the code can never name a file in the
// directory (it could leave it, or is too long), so no later run can write it either; else the
// system failed, and a later run may succeed.
struct SignalFileError {
  bool invalid_code = false;
  std::string text;
};
using SignalFileStatus = std::expected<void, SignalFileError>;

// Adds the new days of `points` to "{market}_{code}.dat" in `directory` (created when missing).
// Days the file already holds are never changed. Days after the newest stored one are appended;
// an earlier day makes the file be rewritten in date order through a temporary file and a rename.
// A torn record at the end of the file (from an interrupted write) is dropped. A security code
// that could leave `directory` or is too long for a file name is refused before anything is
// touched. Fails with the system's error text otherwise.
SignalFileStatus write_security_file(const std::filesystem::path& directory, std::string_view security_code,
                                     std::span<const DayValue> points);

}  // namespace quillet
