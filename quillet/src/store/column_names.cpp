#include "store/column_names.h"

#include <functional>
#include <unordered_set>

#include "platform/keyed_hash.h"

namespace quillet {

std::string folded_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> column_fault(std::span<const std::string> columns, std::span<const std::string_view> key) {
  // The names come from a server's reply: keyed hashing keeps them from sharing one bucket.
  std::unordered_set<std::string, platform::KeyedHash, std::equal_to<>> seen;
  seen.reserve(columns.size());
  // In SQLite's order: the columns as it defines them, then the key.
  for (const std::string& column : columns)
    if (!seen.insert(folded_name(column)).second) return "duplicate column name: " + column;
  for (const std::string_view column : key)
    if (!seen.contains(folded_name(column))) return "no such column: " + std::string(column);
  return std::nullopt;
}

}  // namespace quillet
