// The seat tag table: pieces of seat names (keys) mapped to the short labels (tags) the overlay
// draws beside a seat, read from the user-supplied file "youzi_tag.ini".
#pragma once
#include <cstdint>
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

// The entries with a matcher over all their keys: a seat name is looked up in one pass over its
// bytes whatever the entries hold (trying the keys one by one costs the product of their number
// and the name's length).
class SeatTagTable {
 public:
  SeatTagTable() = default;
  explicit SeatTagTable(std::vector<SeatTag> entries);

  const std::vector<SeatTag>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // The tag of the first entry, in table order, whose key occurs in the seat name (a
  // case-sensitive search over the UTF-8 bytes), or none.
  std::optional<std::string> find(std::string_view seat_name) const;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t child(std::uint32_t node, unsigned char byte) const;

  std::vector<SeatTag> entries_;
  // The keys' trie with failure links (Aho and Corasick): node 0 is the root; a node's edges are
  // edge_byte_/edge_target_[first_edge_[node], first_edge_[node + 1]), in byte order.
  std::vector<std::uint32_t> first_edge_, edge_target_, fail_;
  std::vector<unsigned char> edge_byte_;
  // The first entry whose key ends at the node or at a node its failure links lead to.
  std::vector<std::uint32_t> first_entry_;
};

// find_tag_file, then load_tag_table_from.
std::vector<SeatTag> load_tag_table();

// The process-wide table: loaded on the first call (a concurrent first call waits for it), never
// reloaded; a changed file counts from the next start.
const SeatTagTable& tag_table();

// table.find(seat_name).
std::optional<std::string> find_seat_tag(const SeatTagTable& table, std::string_view seat_name);

}  // namespace ostrel
