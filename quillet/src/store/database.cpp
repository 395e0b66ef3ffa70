#include "store/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "contracts/database_key.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"
#include "store/column_names.h"
#include "store/records.h"
#include "store/stored_text.h"

namespace quillet {
namespace {

using nlohmann::json;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

template <class T = void>
using Stored = std::expected<T, StoreError>;

std::unexpected<StoreError> db_error(sqlite3* db) {
  // Extended codes are on: the primary code is the low byte.
  return std::unexpected(StoreError{sqlite3_errmsg(db), sqlite3_errcode(db) & 0xFF});
}

platform::Status text_only(const Stored<>& outcome) {
  if (!outcome) return platform::fail(outcome.error().text);
  return {};
}

// For statements without rows: the key, the table and the transaction's begin and end.
Stored<> execute(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db);
  return {};
}

Stored<Statement> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return db_error(db);
  }
  return Statement(raw);
}

Stored<Database> open_keyed(const std::filesystem::path& path, std::string_view machine_code) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    if ((rc & 0xFF) == SQLITE_CANTOPEN) message += ": " + path.string();
    return std::unexpected(StoreError{std::move(message), rc & 0xFF});
  }
  sqlite3_extended_result_codes(db.get(), 1);
  // The tray host reads these files while a run writes them: a lock it holds is waited for.
  sqlite3_busy_timeout(db.get(), 5000);
  // The key is hex digits only, so it can stand in the statement's quotes as it is.
  if (auto keyed = execute(db.get(), "PRAGMA key='" + database_key(machine_code) + "'"); !keyed)
    return std::unexpected(keyed.error());
  return db;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Runs inside the transaction RecordWriter::save began, and ends it with COMMIT: one transaction per
// table, so that pages are written (and encrypted) once per batch rather than once per row, and
// a run cut short leaves the table as it was.
Stored<> insert_rows(sqlite3* db, const std::string& sql, const RowBatch& batch) {
  // Prepared once and reset after each row: the SQL is the same for the whole batch.
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::string_view> cells(batch.columns().size());
  std::size_t offset = 0;
  for (std::size_t row = 0; row < batch.size(); ++row) {
    offset = batch.read_row(offset, cells);
    // SQLITE_STATIC: the batch outlives the step, so the texts are bound without a copy.
    // A cell past SQLite's length limit is refused here, and would otherwise be stored as NULL.
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (sqlite3_bind_text64(statement->get(), static_cast<int>(i + 1), cells[i].data(), cells[i].size(),
                              SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        return db_error(db);
    if (sqlite3_step(statement->get()) != SQLITE_DONE) return db_error(db);
    sqlite3_reset(statement->get());
  }
  statement->reset();
  return execute(db, "COMMIT");
}

}  // namespace

void CloseDatabase::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::string database_key(std::string_view machine_code) { return contracts::database_key(machine_code); }

std::string quoted_name(std::string_view name) { return "\"" + platform::replace_all(name, "\"", "\"\"") + "\""; }

platform::Result<Database> open_encrypted_db(const std::filesystem::path& path, std::string_view machine_code) {
  auto db = open_keyed(path, machine_code);
  if (!db) return platform::fail(std::move(db.error().text));
  return std::move(*db);
}

platform::Result<std::optional<std::string>> read_max_value(const std::filesystem::path& path, std::string_view table,
                                                            std::string_view column, std::string_view machine_code) {
  if (!platform::path_exists(path)) return std::nullopt;
  auto db = open_encrypted_db(path, machine_code);
  if (!db) return platform::fail(db.error());
  const std::string c = quoted_name(column);
  // ':' follows '9': the range keeps exactly the values that begin with a digit.
  auto statement = prepare(
      db->get(), "SELECT MAX(" + c + ") FROM " + quoted_name(table) + " WHERE " + c + " >= '0' AND " + c + " < ':'");
  if (!statement) return platform::fail(std::move(statement.error().text));
  const int rc = sqlite3_step(statement->get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return platform::fail(sqlite3_errmsg(db->get()));
  // MAX over no rows is NULL.
  if (sqlite3_column_type(statement->get(), 0) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
  std::string value(text, static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 0)));
  // The value goes into the request's JSON, which must be UTF-8.
  if (!platform::check_utf8(value)) return std::nullopt;
  return value;
}

namespace {
// By file name: these tables have the layouts the tray host reads; a reply never changes them.
bool lhb_layout(const std::string& file, std::string_view table) {
  return table == "data" && file.ends_with("client_lhb.db");
}
bool sequence_layout(const std::string& file, std::string_view table) {
  return file.ends_with("client_sequences.db") && table.starts_with("signals_user_");
}
}  // namespace

std::optional<std::vector<std::string>> fixed_columns(const std::filesystem::path& path, std::string_view table) {
  const std::string file = path.string();
  if (lhb_layout(file, table)) return std::vector<std::string>(LHB_COLUMNS.begin(), LHB_COLUMNS.end());
  if (sequence_layout(file, table)) return std::vector<std::string>(SEQUENCE_COLUMNS.begin(), SEQUENCE_COLUMNS.end());
  return std::nullopt;
}

bool fails_table_only(const StoreError& error) {
  switch (error.code) {
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

namespace {

// Up to this many columns are added one ALTER TABLE at a time; more rebuild the table once. Each
// ALTER rewrites and reparses the table's whole definition, so many columns with long names would
// cost their number times the definition's size (900 names of 10 KB: minutes), while a rebuild
// costs one definition and one copy of the rows.
constexpr std::size_t kMostAlteredColumns = 16;

struct StoredColumn {
  std::string name;
  std::string type;
  int key_position = 0;  // 1 for the key's first column, 0 outside the key
};

Stored<std::vector<StoredColumn>> stored_columns(sqlite3* db, const std::string& table) {
  auto info = prepare(db, "PRAGMA table_info(" + table + ")");
  if (!info) return std::unexpected(info.error());
  std::vector<StoredColumn> columns;
  const auto text = [&](int i) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(info->get(), i));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(info->get(), i))) : std::string();
  };
  int rc;
  // table_info's columns: position, name, type, not null, default, key position.
  while ((rc = sqlite3_step(info->get())) == SQLITE_ROW)
    columns.push_back({text(1), text(2), sqlite3_column_int(info->get(), 5)});
  if (rc != SQLITE_DONE) return db_error(db);
  return columns;
}

// The table built anew with its columns and `added`, its key kept, under a name no table from a
// server can have (theirs are letters, digits and '_'); the rows are copied. Tables this store
// creates have no constraints, indexes or triggers besides the key.
Stored<> rebuild_with(sqlite3* db, std::string_view table, const std::vector<StoredColumn>& columns,
                      const std::vector<std::string>& added) {
  const std::string name = quoted_name(table);
  const std::string interim = quoted_name(std::string(table) + " rebuilt");
  std::vector<std::string> definitions, old_names;
  std::vector<std::pair<int, std::string>> key;
  for (const StoredColumn& column : columns) {
    old_names.push_back(quoted_name(column.name));
    definitions.push_back(old_names.back() + " " + column.type);
    if (column.key_position > 0) key.emplace_back(column.key_position, old_names.back());
  }
  for (const std::string& column : added) definitions.push_back(quoted_name(column) + " TEXT");
  std::ranges::sort(key);
  std::vector<std::string> key_names;
  for (auto& [position, column] : key) key_names.push_back(std::move(column));
  const std::string listed = join(old_names, ", ");
  const std::string statements[] = {
      "CREATE TABLE " + interim + " (" + join(definitions, ", ") +
          (key_names.empty() ? "" : ", PRIMARY KEY (" + join(key_names, ", ") + ")") + ")",
      "INSERT INTO " + interim + " (" + listed + ") SELECT " + listed + " FROM " + name,
      "DROP TABLE " + name,
      "ALTER TABLE " + interim + " RENAME TO " + name,
  };
  for (const std::string& sql : statements)
    if (auto done = execute(db, sql); !done) return done;
  return {};
}

// Adds the columns of `columns` that `table` lacks. Runs inside the batch's transaction, so that a
// batch that fails leaves the table as it was.
Stored<> add_missing_columns(sqlite3* db, std::string_view table, const std::vector<std::string>& columns) {
  const std::string name = quoted_name(table);
  auto stored = stored_columns(db, name);
  if (!stored) return std::unexpected(stored.error());
  std::vector<std::string> known;
  for (const StoredColumn& column : *stored) known.push_back(folded_name(column.name));
  std::ranges::sort(known);
  std::vector<std::string> missing;
  for (const std::string& column : columns)
    if (!std::ranges::binary_search(known, folded_name(column))) missing.push_back(column);
  if (missing.empty()) return {};
  if (missing.size() > kMostAlteredColumns) return rebuild_with(db, table, *stored, missing);
  for (const std::string& column : missing)
    if (auto added = execute(db, "ALTER TABLE " + name + " ADD COLUMN " + quoted_name(column) + " TEXT"); !added)
      return added;
  return {};
}

}  // namespace

platform::Status save_records(const std::filesystem::path& path, std::string_view table, const RowBatch& batch,
                              std::span<const std::string_view> key_columns, std::string_view machine_code) {
  return text_only(RecordWriter(path, machine_code).save(table, batch, key_columns));
}

std::expected<void, StoreError> RecordWriter::save(std::string_view table, const RowBatch& batch,
                                                   std::span<const std::string_view> key_columns) {
  if (batch.empty()) return {};
  if (!db_) {
    auto opened = open_keyed(path_, machine_code_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    db_ = std::move(*opened);
  }
  sqlite3* const db = db_.get();
  // Every column is TEXT (a cell is stored as its text), and the key columns are the primary
  // key, so that INSERT OR REPLACE below replaces a stored row with the same key.
  std::vector<std::string> definitions, quoted, placeholders;
  for (const auto& column : batch.columns()) {
    quoted.push_back(quoted_name(column));
    definitions.push_back(quoted.back() + " TEXT");
    placeholders.emplace_back("?");
  }
  const std::vector<std::string> keys(key_columns.begin(), key_columns.end());
  const std::string name = quoted_name(table);

  // The transaction covers the table's creation, the added columns and the inserts: a batch that
  // fails leaves no table it created and a stored table as it was.
  if (auto begun = execute(db, "BEGIN DEFERRED"); !begun) return begun;
  Stored<> stored = execute(db, "CREATE TABLE IF NOT EXISTS " + name + " (" + join(definitions, ", ") +
                                    ", PRIMARY KEY (" + join(keys, ", ") + "))");
  // SQLite checks the names only when it creates the table; a stored one would take rows without
  // the key (NULLs are distinct in it, so each run would add them again) or one column twice (one
  // value lost). Such a batch fails as its table's own, as it would in a new table.
  if (stored)
    if (auto fault = column_fault(batch.columns(), key_columns))
      stored = std::unexpected(StoreError{std::move(*fault), SQLITE_ERROR});
  const std::string file = path_.string();
  if (stored && !lhb_layout(file, table) && !sequence_layout(file, table))
    stored = add_missing_columns(db, table, batch.columns());
  if (stored) {
    const std::string insert =
        "INSERT OR REPLACE INTO " + name + " (" + join(quoted, ", ") + ") VALUES (" + join(placeholders, ", ") + ")";
    stored = insert_rows(db, insert, batch);
  }
  // Some failures end the transaction themselves; only one still open is rolled back.
  if (!stored && !sqlite3_get_autocommit(db)) (void)execute(db, "ROLLBACK");
  return stored;
}

platform::Status save_records(const std::filesystem::path& path, std::string_view table,
                              std::span<const nlohmann::json> rows, std::span<const std::string_view> key_columns,
                              std::string_view machine_code) {
  const auto first = std::find_if(rows.begin(), rows.end(), [](const json& row) { return row.is_object(); });
  if (first == rows.end()) return {};
  auto columns = fixed_columns(path, table);
  if (!columns) {
    columns.emplace();
    for (const auto& [name, value] : first->items()) columns->push_back(name);
  }
  // Packed into a batch first, so that this form and the reader's share one way of storing.
  RowBatch batch(std::move(*columns));
  std::vector<std::string> cells(batch.columns().size());
  for (auto row = first; row != rows.end(); ++row) {
    if (!row->is_object()) continue;
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = record_value_text(*row, batch.columns()[i]);
    batch.add_row(cells);
  }
  return save_records(path, table, batch, key_columns, machine_code);
}

}  // namespace quillet
