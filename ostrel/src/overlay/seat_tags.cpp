#include "overlay/seat_tags.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"

namespace ostrel {

namespace fs = std::filesystem;

std::optional<fs::path> find_tag_file_in(const fs::path& exe_dir) {
  for (const fs::path& candidate : {exe_dir / "resources" / "youzi_tag.ini", exe_dir / "youzi_tag.ini"})
    if (platform::path_exists(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_tag_file() {
  const std::optional<fs::path> exe = platform::executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return find_tag_file_in(exe->parent_path());
}

std::vector<SeatTag> load_tag_table_from(const std::optional<fs::path>& file) {
  std::vector<SeatTag> table;
  if (!file) return table;
  const platform::Result<std::string> text = platform::read_text_file(*file);
  if (!text) return table;

  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A carriage return before the line feed is white space and goes with the trimming.
    const std::string_view line = platform::trim_white_space(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = platform::trim_white_space(line.substr(0, equals));
    const std::string_view tag = platform::trim_white_space(line.substr(equals + 1));
    if (key.empty() || tag.empty()) continue;
    table.push_back({std::string(key), std::string(tag)});
  }
  // Longest keys first, so a seat name takes its most specific tag; equal lengths keep the
  // file's order.
  std::stable_sort(table.begin(), table.end(),
                   [](const SeatTag& a, const SeatTag& b) { return a.key.size() > b.key.size(); });
  return table;
}

std::vector<SeatTag> load_tag_table() { return load_tag_table_from(find_tag_file()); }

const std::vector<SeatTag>& tag_table() {
  static const std::vector<SeatTag> table = load_tag_table();
  return table;
}

std::optional<std::string> find_seat_tag(const std::vector<SeatTag>& table, std::string_view seat_name) {
  for (const SeatTag& entry : table)
    if (seat_name.find(entry.key) != std::string_view::npos) return entry.tag;
  return std::nullopt;
}

}  // namespace ostrel
