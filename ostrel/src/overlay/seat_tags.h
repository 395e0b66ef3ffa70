// The seat tag table: pieces of seat names (keys) mapped to the short labels (tags) the overlay
// draws beside a seat, read from the user-supplied file "youzi_tag.ini".
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct SeatTag {
  std::string key;
  std::string tag;
};

// The tag file for an executable in `exe_dir`: <exe_dir>/resources/youzi_tag.ini (the data
// directory), else <exe_dir>/youzi_tag.ini; the first path that exists as anything, even a
// directory. None when neither exists.
std::optional<std::filesystem::path> find_tag_file_in(const std::filesystem::path& exe_dir);

// The same for the running executable; none when its path or folder cannot be determined.
std::optional<std::filesystem::path> find_tag_file();

// Reads the tag file: strict UTF-8 (anything else, a missing or unreadable file, or none at all,
// gives the empty table, silently; only a regular file is read, so a named pipe in its place is
// never waited for), lines ended by LF or CR LF. Each line is trimmed of Unicode
// white space; empty lines and lines starting with "#" or ";" are skipped; the first "=" splits
// key from tag, both trimmed, and a line without "=" or with an empty side is skipped. The
// entries are sorted stably by key length in UTF-8 bytes, longest first; duplicates are kept.
std::vector<SeatTag> load_tag_table_from(const std::optional<std::filesystem::path>& file);

// find_tag_file, then load_tag_table_from.
std::vector<SeatTag> load_tag_table();

// The process-wide table: loaded on the first call (a concurrent first call waits for it), never
// reloaded; a changed file counts from the next start.
const std::vector<SeatTag>& tag_table();

// The tag of the first entry, in table order, whose key occurs in the seat name (a case-sensitive
// search over the UTF-8 bytes), or none.
std::optional<std::string> find_seat_tag(const std::vector<SeatTag>& table, std::string_view seat_name);

}  // namespace ostrel
