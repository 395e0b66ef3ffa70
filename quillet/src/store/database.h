// The client's encrypted record store: client_lhb.db (table "data") and client_sequences.db
// (tables signals_user_74xx), both SQLCipher databases keyed from the installation identifier.
// Every operation opens, keys, uses and closes its own connection, except that a RecordWriter
// keeps one for the saves of a run into one file. Errors carry the library's message; callers
// look for "not a database" and "encrypted" in it. A RecordWriter's saves carry SQLite's result
// code too, which tells a table's own failure from the file's.
#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

struct sqlite3;

namespace quillet {

struct CloseDatabase {
  void operator()(sqlite3* db) const;
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// The SQLCipher pass phrase: lower-case hex SHA-256 of the identifier followed by
// DB_KEY_PASS_PHRASE. Never stored or logged.
std::string database_key(std::string_view machine_code);

// A table or column name for SQL text: in double quotes, inner double quotes doubled.
std::string quoted_name(std::string_view name);

// Opens (creating when missing) and keys the file, with a 5000 ms busy time-out. A wrong key
// shows only at the first statement that reads the file.
platform::Result<Database> open_encrypted_db(const std::filesystem::path& path, std::string_view machine_code);

// The largest value of `column` among the values that begin with a digit (so a stored "null" or
// "NULL" never passes for the newest date). None when the file does not exist (no file is
// created), when no such value is stored, or when it is not UTF-8 text. A missing table, a wrong
// key or a damaged file is an error.
platform::Result<std::optional<std::string>> read_max_value(const std::filesystem::path& path, std::string_view table,
                                                            std::string_view column, std::string_view machine_code);

// Rows already turned into their stored texts, packed into blocks growing to about 1 MiB (each
// cell a LEB128 length and its bytes, a run of missing members a mark and its count; a row never
// spans two blocks), so that a large reply's rows take little more memory than their texts and
// never twice that while growing.
class RowBatch {
 public:
  RowBatch() = default;
  explicit RowBatch(std::vector<std::string> columns) : columns_(std::move(columns)) {}

  const std::vector<std::string>& columns() const { return columns_; }
  void set_columns(std::vector<std::string> columns) { columns_ = std::move(columns); }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  std::size_t memory() const;

  // Appends one row: one text per column, in column order.
  void add_row(std::span<const std::string> cells);
  // Appends one row of which only the columns in `present` (ascending) are given, their texts
  // at the same places in `cells`; every other column is "NULL", as a missing member is stored.
  // A row of few members costs their size, however many columns the batch has.
  void add_row(std::span<const std::string> cells, std::span<const std::size_t> present);
  // Reads the row starting at `offset` into `cells` (one per column; views into the batch) and
  // returns the offset of the next row. The first row starts at 0.
  std::size_t read_row(std::size_t offset, std::span<std::string_view> cells) const;

 private:
  std::string& block_for(std::size_t bytes);

  std::vector<std::string> columns_;
  std::vector<std::string> blocks_;
  std::vector<std::size_t> starts_;  // the offset of each block's first byte
  std::size_t rows_ = 0;
};

// The fixed column list of `table` in the database at `path`: LHB_COLUMNS for "data" in
// client_lhb.db, SEQUENCE_COLUMNS for signals_user_* in client_sequences.db; none for any other
// table, whose columns are its first row's member names in byte order.
std::optional<std::vector<std::string>> fixed_columns(const std::filesystem::path& path, std::string_view table);

// Stores the rows of `batch` (columns as the batch names them) into `table`, as the JSON form
// below does and as RecordWriter::save does; an empty batch touches nothing.
platform::Status save_records(const std::filesystem::path& path, std::string_view table, const RowBatch& batch,
                              std::span<const std::string_view> key_columns, std::string_view machine_code);

// A failed save: SQLite's message and its primary result code (SQLITE_ERROR, SQLITE_FULL, ...).
struct StoreError {
  std::string text;
  int code = 0;
};

// Whether a failed save is its table's own, caused by its name or its rows (an SQL error such as
// "no such column" or "too many columns", a constraint, a value too big or of the wrong kind), so
// that other tables of the same file can still be stored. Any other failure is the file's.
bool fails_table_only(const StoreError& error);

// Saves batches into one file through one connection, opened and keyed at the first batch that
// holds rows: the key's derivation (tens of milliseconds) is paid once for a run's tables rather
// than once per table, so a reply of many small tables costs its rows, not a key each. Each
// batch is still its own transaction, as with save_records.
class RecordWriter {
 public:
  RecordWriter(std::filesystem::path path, std::string_view machine_code)
      : path_(std::move(path)), machine_code_(machine_code) {}
  // A table without a fixed layout (see fixed_columns) that lacks some of the batch's columns
  // gets them, as TEXT columns in which its stored rows have no value (SQL NULL). Names match as
  // SQLite matches them: ASCII letters in either case. A table of a fixed layout is never changed.
  // A batch whose columns lack a key column or name one column twice fails as its table's own
  // (SQLITE_ERROR, with SQLite's text for a new table), whether the table is new or stored. A
  // failed batch leaves the table as it was, and no table at all when it had none.
  std::expected<void, StoreError> save(std::string_view table, const RowBatch& batch,
                                       std::span<const std::string_view> key_columns);

 private:
  std::filesystem::path path_;
  std::string machine_code_;
  Database db_;  // null until the first batch, and again after the file failed to open
};

// Stores `rows` into `table` in one transaction with one prepared statement, replacing rows with
// equal keys; creates the file and the table when missing (the file stays when the batch fails,
// the table does not), and adds the columns a table without a fixed layout lacks. Columns: the
// list's columns for "data" in client_lhb.db and signals_user_* in client_sequences.db, else the
// first row's member names. Elements that are not JSON objects are skipped; a batch without any
// object touches nothing. On failure nothing of the batch is stored and no table or column is added.
platform::Status save_records(const std::filesystem::path& path, std::string_view table,
                              std::span<const nlohmann::json> rows, std::span<const std::string_view> key_columns,
                              std::string_view machine_code);

}  // namespace quillet
