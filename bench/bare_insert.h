// The floor of the store benchmarks: rows of ready texts saved through one bare prepared
// statement in one transaction, on the same library and key as the client's own store.
#pragma once
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "store/database.h"

namespace bench {

inline void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fmt::print(stderr, "floor failed: {}\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

inline quillet::Database bare_open(const std::filesystem::path& path, std::string_view machine_code) {
  auto db = quillet::open_encrypted_db(path, machine_code);
  if (!db) {
    fmt::print(stderr, "floor failed: {}\n", db.error());
    std::exit(1);
  }
  return std::move(*db);
}

// Saves `cells` (the rows one after another, one text per column) into `table` on the open
// connection `db`, creating the table, in one transaction.
inline void bare_insert_into(sqlite3* db, std::string_view table, std::span<const std::string_view> columns,
                             std::string_view keys, std::span<const std::string> cells) {
  std::string definitions, names, marks;
  for (const auto column : columns) {
    definitions += fmt::format("{}\"{}\" TEXT", definitions.empty() ? "" : ", ", column);
    names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", column);
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string create =
      fmt::format("CREATE TABLE IF NOT EXISTS \"{}\" ({}, PRIMARY KEY ({}))", table, definitions, keys);
  check(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), db);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  const std::string sql = fmt::format("INSERT OR REPLACE INTO \"{}\" ({}) VALUES ({})", table, names, marks);
  check(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), db);
  const std::size_t width = columns.size();
  for (std::size_t row = 0; row + width <= cells.size(); row += width) {
    for (std::size_t i = 0; i < width; ++i)
      sqlite3_bind_text(insert, int(i + 1), cells[row + i].data(), int(cells[row + i].size()), SQLITE_STATIC);
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

// The same into the database at `path`; returns the seconds taken, opening and keying included.
inline double bare_insert(const std::filesystem::path& path, std::string_view machine_code, std::string_view table,
                          std::span<const std::string_view> columns, std::string_view keys,
                          std::span<const std::string> cells) {
  const auto start = std::chrono::steady_clock::now();
  auto db = bare_open(path, machine_code);
  bare_insert_into(db.get(), table, columns, keys, cells);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
