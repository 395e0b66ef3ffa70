#include "records/sqlite_api.h"

#include <fmt/format.h>

#include "records/sqlcipher_loader.h"

namespace ostrel {
namespace {

template <class Function>
platform::Status resolve(platform::LibraryHandle library, const char* name, Function& out) {
  auto address = platform::find_function(library, name);
  if (!address) return platform::fail(address.error());
  out = reinterpret_cast<Function>(*address);
  return {};
}

}  // namespace

platform::Result<SqliteApi> resolve_sqlite_api(platform::LibraryHandle library, ApiUse use) {
  SqliteApi api;
  const bool records = use == ApiUse::records;
  platform::Status resolved;
  // Every function is looked up before the file is touched, and the first one missing is the
  // error: a library of another build fails before it can open anything.
  auto step = [&](const char* name, auto& out) {
    if (resolved) resolved = resolve(library, name, out);
  };
  step("sqlite3_open_v2", api.open_v2);
  step("sqlite3_key", api.key);
  step("sqlite3_close", api.close);
  step("sqlite3_errmsg", api.errmsg);
  step("sqlite3_prepare_v2", api.prepare_v2);
  if (records) step("sqlite3_bind_text", api.bind_text);
  step("sqlite3_step", api.step);
  step("sqlite3_finalize", api.finalize);
  step("sqlite3_column_text", api.column_text);
  if (records) step("sqlite3_column_int64", api.column_int64);
  if (!resolved) return platform::fail(resolved.error());
  return api;
}

platform::Status check_no_nul(std::string_view text) {
  const auto position = text.find('\0');
  if (position == std::string_view::npos) return {};
  return platform::fail(fmt::format("文本的第 {} 字节是 NUL 字符", position));
}

std::string Connection::error_message() const {
  const char* message = api_.errmsg(db_);
  return message ? cstr_to_string(message) : std::string();
}

platform::Result<Statement> Connection::prepare(const char* sql) const {
  sqlite3_stmt* raw = nullptr;
  const int rc = api_.prepare_v2(db_, sql, -1, &raw, nullptr);
  // Owned before the result is looked at: a failed prepare may still hand back a statement.
  Statement statement(api_.finalize, raw);
  if (rc != kSqliteOk) return platform::fail(error_message());
  return statement;
}

platform::Result<Connection> open_keyed(const SqliteApi& api, const std::string& db_path, std::string_view key) {
  if (auto clean = check_no_nul(db_path); !clean) return platform::fail(clean.error());
  sqlite3* raw = nullptr;
  // Read-only, without a busy time-out: the client may be writing, and a locked file fails at
  // once instead of holding the overlay or a command.
  const int rc = api.open_v2(db_path.c_str(), &raw, kSqliteOpenReadOnly, nullptr);
  // A failed open may still deliver a handle, which must be closed too.
  Connection connection(api, raw);
  if (rc != kSqliteOk) return platform::fail("打开数据库失败");
  // A wrong key is not noticed here: SQLCipher reports it at the first read, as a prepare error.
  if (api.key(connection.get(), key.data(), static_cast<int>(key.size())) != kSqliteOk)
    return platform::fail("设置密钥失败: " + connection.error_message());
  return connection;
}

}  // namespace ostrel
