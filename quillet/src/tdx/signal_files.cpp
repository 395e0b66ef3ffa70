#include "tdx/signal_files.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <vector>

#include "platform/files.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordSize = 8;

std::uint32_t load_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void put_record(std::string& out, const SignalPoint& p) {
  put_u32(out, static_cast<std::uint32_t>(p.date));
  put_u32(out, std::bit_cast<std::uint32_t>(p.value));
}

bool by_date(const SignalPoint& a, const SignalPoint& b) { return a.date < b.date; }

// Sorts by date and keeps, of points sharing a date, the one that came last. Files written here
// are already in order, so the usual case costs one pass.
void keep_last_per_date(std::vector<SignalPoint>& points) {
  if (std::adjacent_find(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.date >= b.date; }) ==
      points.end())
    return;
  std::stable_sort(points.begin(), points.end(), by_date);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i + 1 < points.size() && points[i + 1].date == points[i].date) continue;
    points[kept++] = points[i];
  }
  points.resize(kept);
}

// The longest file name the systems take, in bytes.
constexpr std::size_t kMaxFileName = 255;

// Refuses what could name a file outside the sequence directory, be cut short by the system, or
// make a name longer than a file's may be.
bool forms_a_file_name(std::string_view code) {
  if (code.size() + std::string_view("0_.dat").size() > kMaxFileName) return false;
  if (code.find("..") != std::string_view::npos) return false;
  return std::none_of(code.begin(), code.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
  });
}

SignalFileStatus system_failure(platform::Status status) {
  if (status) return {};
  return std::unexpected(SignalFileError{.invalid_code = false, .text = std::move(status.error())});
}

SignalFileStatus system_failure(std::string text) { return system_failure(platform::fail(std::move(text))); }

}  // namespace

char market_prefix(std::string_view security_code) {
  if (security_code.empty()) return '2';
  switch (security_code.front()) {
    case '0':
    case '2':
    case '3':
      return '0';
    case '6':
      return '1';
    default:
      return '2';
  }
}

std::optional<SignalPoint> new_signal_point(std::span<const SignalPoint> stored_points, std::string_view day_text,
                                            float value) {
  std::string digits;
  digits.reserve(day_text.size());
  for (char c : day_text)
    if (c != '-') digits.push_back(c);
  std::string_view rest = digits;
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // from_chars would take a sign of its own; only digits may follow.
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int32_t date = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), date).ec != std::errc{}) return std::nullopt;
  if (std::binary_search(stored_points.begin(), stored_points.end(), SignalPoint{date, 0}, by_date))
    return std::nullopt;
  return SignalPoint{date, value};
}

SignalFileStatus write_security_file(const fs::path& directory, std::string_view security_code,
                                     std::span<const DayValue> points) {
  if (points.empty()) return {};
  if (!forms_a_file_name(security_code))
    return std::unexpected(SignalFileError{
        .invalid_code = true,
        .text = "invalid security code: a path separator, colon, \"..\", control character or too long"});

  std::string name(1, market_prefix(security_code));
  name += '_';
  name += security_code;
  name += ".dat";
  const fs::path path = directory / name;

  // One open serves the usual case: read the file, then append the new days to it.
  auto opened = platform::AppendableFile::open_existing(path);
  if (!opened) return system_failure(opened.error());
  std::optional<platform::AppendableFile>& file = *opened;
  std::string bytes;
  if (file) {
    auto read = file->read_all();
    if (!read) return system_failure(read.error());
    bytes = std::move(*read);
  } else if (auto made = platform::create_directories(directory); !made) {
    return system_failure(made);  // a new file: its directory may be missing too
  }
  const std::size_t whole = bytes.size() - bytes.size() % kRecordSize;
  std::vector<SignalPoint> stored;
  stored.reserve(whole / kRecordSize);
  for (std::size_t at = 0; at < whole; at += kRecordSize)
    stored.push_back({static_cast<std::int32_t>(load_u32(&bytes[at])), std::bit_cast<float>(load_u32(&bytes[at + 4]))});
  keep_last_per_date(stored);

  std::vector<SignalPoint> fresh;
  for (const auto& point : points)
    if (auto p = new_signal_point(stored, point.day, point.value)) fresh.push_back(*p);
  if (fresh.empty()) return {};
  std::stable_sort(fresh.begin(), fresh.end(), by_date);

  std::string out;
  if (!stored.empty() && fresh.front().date <= stored.back().date) {
    stored.insert(stored.end(), fresh.begin(), fresh.end());
    keep_last_per_date(stored);
    out.reserve(stored.size() * kRecordSize);
    for (const auto& p : stored) put_record(out, p);
    return system_failure(platform::replace_file(path, out));
  }
  out.reserve(fresh.size() * kRecordSize);
  for (const auto& p : fresh) put_record(out, p);
  if (whole != bytes.size()) {
    // Appending after a torn record would shift every new record; rewrite without it instead.
    bytes.resize(whole);
    return system_failure(platform::replace_file(path, bytes + out));
  }
  if (file) return system_failure(file->append(out));
  return system_failure(platform::append_file(path, out));
}

}  // namespace quillet
