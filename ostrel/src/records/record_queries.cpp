#include "records/record_queries.h"

#include "contracts/database_key.h"
#include "common/paths.h"
#include "platform/crypto.h"
#include "platform/dynamic_library.h"
#include "platform/files.h"
#include "platform/text.h"
#include "records/sqlcipher_loader.h"
#include "records/sqlite_api.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Every query selects all columns and reads them by position: the column order of the client's
// table is part of what the two programs share. Dates are "YYYY-MM-DD" texts, so text order is
// date order.
constexpr const char* kByName = "SELECT * FROM data WHERE sname = ?1 ORDER BY stime DESC LIMIT 1";
// The entry shown for a code and date, in order of preference: one with an ordinary reason (not
// a "consecutive" or a "severe" one), then a "three consecutive days" one, then any.
constexpr const char* kByCodeAndDate[] = {
    "SELECT * FROM data WHERE scode = ?1 AND stime = ?2 AND sreason NOT LIKE '%连续%' AND sreason NOT LIKE '严重%' "
    "LIMIT 1",
    "SELECT * FROM data WHERE scode = ?1 AND stime = ?2 AND sreason LIKE '%连续三个%' LIMIT 1",
    "SELECT * FROM data WHERE scode = ?1 AND stime = ?2 LIMIT 1"};
// Only values that begin with a digit: the client stores a missing date as the text "NULL",
// which would otherwise sort above every real date.
constexpr const char* kLatestDate = "SELECT MAX(stime) FROM data WHERE stime >= '0' AND stime < ':'";

// SQLITE_STATIC: the bound strings outlive the statement.
constexpr void (*kStaticText)(void*) = nullptr;

bool has_parent(const fs::path& path) { return path.has_parent_path() && path.parent_path() != path; }

// What every query starts with: the library, its functions, the keyed read-only connection.
platform::Result<Connection> open_database(const std::string& db_path, const std::string& machine_code, ApiUse use) {
  auto library = load_sqlcipher();
  if (!library) return platform::fail(library.error());
  auto api = resolve_sqlite_api(*library, use);
  if (!api) return platform::fail(api.error());
  return open_keyed(*api, db_path, derive_db_key(machine_code));
}

// Cuts a valid UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_at_boundary(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

platform::Result<std::vector<LhbRecord>> one_row(sqlite3_stmt* statement) {
  auto record = read_lhb_row(statement);
  if (!record) return platform::fail(record.error());
  return std::vector<LhbRecord>{std::move(*record)};
}

}  // namespace

std::string derive_db_key(std::string_view machine_code) { return contracts::database_key(machine_code); }

std::string resolve_db_path(const fs::path& exe_dir) {
  constexpr const char* kFile = "client_lhb.db";
  // The data directory first, where the client writes it; no candidate found gives that one
  // too, so the query fails with its usual open error.
  std::vector<fs::path> candidates = {exe_dir / "resources" / kFile, exe_dir / kFile};
  if (has_parent(exe_dir)) {
    const fs::path parent = exe_dir.parent_path();
    candidates.push_back(parent / "resources" / kFile);
    if (has_parent(parent)) candidates.push_back(parent.parent_path() / "resources" / kFile);
  }
  candidates.push_back(fs::path("resources") / kFile);
  for (const auto& candidate : candidates)
    if (platform::path_exists(candidate)) return platform::utf8_lossy(candidate.string());
  return platform::utf8_lossy(candidates.front().string());
}

std::string resolve_db_path() { return resolve_db_path(exe_dir_path()); }

platform::Result<LhbRecord> read_lhb_row(sqlite3_stmt* statement) {
  auto library = load_sqlcipher();
  if (!library) return platform::fail(library.error());
  auto int64_getter = platform::find_function(*library, "sqlite3_column_int64");
  if (!int64_getter) return platform::fail(int64_getter.error());
  using ColumnInt64 = std::int64_t (*)(sqlite3_stmt*, int);
  // The id is stored as text; SQLite's own conversion takes its leading number ("NULL" gives 0).
  LhbRecord record;
  record.id = reinterpret_cast<ColumnInt64>(*int64_getter)(statement, 0);
  for (std::size_t i = 0; i < kLhbTextFields.size(); ++i) {
    auto text = column_text(statement, static_cast<int>(i + 1));
    if (!text) return platform::fail(text.error());
    if (*text) record.*kLhbTextFields[i] = cstr_to_string(*text);
  }
  return record;
}

platform::Result<std::vector<LhbRecord>> query_latest_by_name(const std::string& db_path, const std::string& name,
                                                              const std::string& machine_code) {
  auto connection = open_database(db_path, machine_code, ApiUse::records);
  if (!connection) return platform::fail(connection.error());
  const SqliteApi& api = connection->api();
  auto statement = connection->prepare(kByName);
  if (!statement) return platform::fail("预编译失败: " + statement.error());
  if (auto clean = check_no_nul(name); !clean) return platform::fail(clean.error());
  if (api.bind_text(statement->get(), 1, name.c_str(), -1, kStaticText) != kSqliteOk)
    return platform::fail("绑定参数失败: " + connection->error_message());
  // No row and a failed step (a file the client holds locked) alike are no record: the overlay
  // simply shows nothing, and nothing retries.
  if (api.step(statement->get()) != kSqliteRow) return std::vector<LhbRecord>{};
  return one_row(statement->get());
}

platform::Result<std::vector<LhbRecord>> query_by_code_and_date(const std::string& db_path, const std::string& code,
                                                                const std::string& date,
                                                                const std::string& machine_code) {
  auto connection = open_database(db_path, machine_code, ApiUse::records);
  if (!connection) return platform::fail(connection.error());
  const SqliteApi& api = connection->api();
  for (const std::string* argument : {&code, &date})
    if (auto clean = check_no_nul(*argument); !clean) return platform::fail(clean.error());
  // Only the connection's failures are errors here: a statement that cannot be prepared (a wrong
  // key, no table) or does not step is passed over like one that finds nothing. A failed bind
  // leaves its parameter NULL, which matches no row.
  for (const char* sql : kByCodeAndDate) {
    auto statement = connection->prepare(sql);
    if (!statement) continue;
    (void)api.bind_text(statement->get(), 1, code.c_str(), -1, kStaticText);
    (void)api.bind_text(statement->get(), 2, date.c_str(), -1, kStaticText);
    if (api.step(statement->get()) == kSqliteRow) return one_row(statement->get());
  }
  return std::vector<LhbRecord>{};
}

platform::Result<std::string> query_latest_date(const std::string& db_path, const std::string& machine_code) {
  auto connection = open_database(db_path, machine_code, ApiUse::single_value);
  if (!connection) return platform::fail(connection.error());
  const SqliteApi& api = connection->api();
  auto statement = connection->prepare(kLatestDate);
  if (!statement) return platform::fail("预编译失败: " + statement.error());
  if (api.step(statement->get()) != kSqliteRow) return std::string();
  const unsigned char* value = api.column_text(statement->get(), 0);
  if (value == nullptr) return std::string();
  // A date with a time after it gives the date.
  return cut_at_boundary(cstr_to_string(reinterpret_cast<const char*>(value)), 10);
}

platform::Result<std::string> get_latest_db_date(const platform::Result<std::string>& machine_code) {
  const std::string db_path = resolve_db_path();
  if (!machine_code) return platform::fail(machine_code.error());
  return query_latest_date(db_path, *machine_code);
}

}  // namespace ostrel
