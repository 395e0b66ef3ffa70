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

const SeatTagTable& tag_table() {
  static const SeatTagTable table(load_tag_table());
  return table;
}

std::optional<std::string> find_seat_tag(const SeatTagTable& table, std::string_view seat_name) {
  return table.find(seat_name);
}

SeatTagTable::SeatTagTable(std::vector<SeatTag> entries) : entries_(std::move(entries)) {
  std::size_t key_bytes = 0;
  for (const SeatTag& entry : entries_) key_bytes += entry.key.size();
  // Node numbers are 32 bits: a table too large for them is scanned key by key instead.
  if (entries_.empty() || key_bytes >= kNone / 2) return;

  // The trie, built from the keys in byte order: a key shares the path of its longest common
  // prefix with the key before it, and each node's children come in byte order.
  std::vector<std::uint32_t> order(entries_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries_[a].key != entries_[b].key ? entries_[a].key < entries_[b].key : a < b;
  });
  std::vector<std::uint32_t> parent{kNone}, path{0};
  std::vector<unsigned char> byte{0};
  first_entry_.assign(1, kNone);
  // At most a node a key byte.
  parent.reserve(key_bytes + 1);
  byte.reserve(key_bytes + 1);
  first_entry_.reserve(key_bytes + 1);
  std::string_view previous;
  for (const std::uint32_t e : order) {
    const std::string_view key = entries_[e].key;
    std::size_t common = 0;
    while (common < key.size() && common < previous.size() && key[common] == previous[common]) ++common;
    path.resize(common + 1);
    for (std::size_t i = common; i < key.size(); ++i) {
      parent.push_back(path.back());
      byte.push_back(static_cast<unsigned char>(key[i]));
      first_entry_.push_back(kNone);
      path.push_back(static_cast<std::uint32_t>(parent.size() - 1));
    }
    first_entry_[path.back()] = std::min(first_entry_[path.back()], e);
    previous = key;
  }
  const auto nodes = static_cast<std::uint32_t>(parent.size());
  first_edge_.assign(nodes + 1, 0);
  for (std::uint32_t n = 1; n < nodes; ++n) ++first_edge_[parent[n] + 1];
  for (std::uint32_t n = 0; n < nodes; ++n) first_edge_[n + 1] += first_edge_[n];
  edge_target_.resize(nodes - 1);
  edge_byte_.resize(nodes - 1);
  std::vector<std::uint32_t> next(first_edge_.begin(), first_edge_.end() - 1);
  for (std::uint32_t n = 1; n < nodes; ++n) {
    const std::uint32_t at = next[parent[n]]++;
    edge_target_[at] = n;
    edge_byte_[at] = byte[n];
  }

  // Failure links in breadth-first order: the longest proper suffix of a node's text that is a
  // node too. A node's first entry is the earlier of its own and its failure node's.
  fail_.assign(nodes, 0);
  std::vector<std::uint32_t> queue{0};
  queue.reserve(nodes);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::uint32_t u = queue[q];
    for (std::uint32_t k = first_edge_[u]; k < first_edge_[u + 1]; ++k) {
      const std::uint32_t v = edge_target_[k];
      if (u != 0) {
        std::uint32_t f = fail_[u];
        while (f != 0 && child(f, edge_byte_[k]) == kNone) f = fail_[f];
        const std::uint32_t target = child(f, edge_byte_[k]);
        fail_[v] = target == kNone ? 0 : target;
      }
      first_entry_[v] = std::min(first_entry_[v], first_entry_[fail_[v]]);
      queue.push_back(v);
    }
  }
}

std::uint32_t SeatTagTable::child(std::uint32_t node, unsigned char b) const {
  const auto begin = edge_byte_.begin() + first_edge_[node], end = edge_byte_.begin() + first_edge_[node + 1];
  const auto at = std::lower_bound(begin, end, b);
  return at != end && *at == b ? edge_target_[static_cast<std::size_t>(at - edge_byte_.begin())] : kNone;
}

std::optional<std::string> SeatTagTable::find(std::string_view seat_name) const {
  if (fail_.empty()) {
    for (const SeatTag& entry : entries_)
      if (platform::find_text(seat_name, entry.key) != std::string_view::npos) return entry.tag;
    return std::nullopt;
  }
  // An empty key occurs in every name.
  std::uint32_t state = 0, first = first_entry_[0];
  for (const char c : seat_name) {
    const auto b = static_cast<unsigned char>(c);
    std::uint32_t next = child(state, b);
    while (next == kNone && state != 0) {
      state = fail_[state];
      next = child(state, b);
    }
    state = next == kNone ? 0 : next;
    first = std::min(first, first_entry_[state]);
  }
  if (first == kNone) return std::nullopt;
  return entries_[first].tag;
}

}  // namespace ostrel
