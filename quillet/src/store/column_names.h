// Column names as SQLite compares them, and the faults a batch's columns can have whether or not
// its table exists yet: SQLite checks them only when it creates a table, so a stored table would
// otherwise take such a batch without a word.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet {

// `name` with its ASCII letters in lower case: SQLite folds no other bytes.
std::string folded_name(std::string_view name);

// SQLite's own text for the first fault a new table of `columns` with the primary key `key`
// would have: a column named twice ("duplicate column name: " and the later of the two), else a
// key column that is not among them ("no such column: " and its name). None when there is none.
// Linear in the names' length, however many columns a reply brings.
std::optional<std::string> column_fault(std::span<const std::string> columns, std::span<const std::string_view> key);

}  // namespace quillet
