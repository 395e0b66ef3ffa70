// The SQLCipher functions the record queries call, looked up by name in the loaded library for
// each query, and the read-only keyed connection and statements they share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dynamic_library.h"
#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel {

inline constexpr int kSqliteOk = 0;
inline constexpr int kSqliteRow = 100;
inline constexpr int kSqliteOpenReadOnly = 1;

struct SqliteApi {
  int (*open_v2)(const char*, sqlite3**, int, const char*) = nullptr;
  int (*key)(sqlite3*, const void*, int) = nullptr;
  int (*close)(sqlite3*) = nullptr;
  const char* (*errmsg)(sqlite3*) = nullptr;
  int (*prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
  int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*)) = nullptr;
  int (*step)(sqlite3_stmt*) = nullptr;
  int (*finalize)(sqlite3_stmt*) = nullptr;
  const unsigned char* (*column_text)(sqlite3_stmt*, int) = nullptr;
  std::int64_t (*column_int64)(sqlite3_stmt*, int) = nullptr;
};

enum class ApiUse {
  records,      // every function
  single_value  // no binding, no integer column
};

// Looks the functions up in the order the connection uses them; the first missing one ends the
// lookup with its error text.
platform::Result<SqliteApi> resolve_sqlite_api(platform::LibraryHandle library, ApiUse use);

// Fails, naming the byte position, when `text` holds a NUL character (C APIs would cut it there).
platform::Status check_no_nul(std::string_view text);

// A prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(int (*finalize)(sqlite3_stmt*), sqlite3_stmt* statement) : finalize_(finalize), statement_(statement) {}
  Statement(Statement&& other) noexcept
      : finalize_(other.finalize_), statement_(std::exchange(other.statement_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement() {
    if (statement_) finalize_(statement_);
  }
  sqlite3_stmt* get() const { return statement_; }

 private:
  int (*finalize_)(sqlite3_stmt*);
  sqlite3_stmt* statement_;
};

// A read-only connection with the functions it was opened with; closed when it goes out of
// scope, which must be after its statements.
class Connection {
 public:
  Connection(const SqliteApi& api, sqlite3* db) : api_(api), db_(db) {}
  Connection(Connection&& other) noexcept : api_(other.api_), db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    if (db_) api_.close(db_);
  }
  const SqliteApi& api() const { return api_; }
  sqlite3* get() const { return db_; }
  // The connection's last error message, as text.
  std::string error_message() const;
  // The statement, or the library's message when it cannot be prepared.
  platform::Result<Statement> prepare(const char* sql) const;

 private:
  SqliteApi api_;
  sqlite3* db_;
};

// Opens `db_path` read-only and keys it with the pass phrase `key`. Failures: the NUL error,
// "打开数据库失败" (the library's message left out), "设置密钥失败: " + message. A wrong key
// shows only at the first prepare.
platform::Result<Connection> open_keyed(const SqliteApi& api, const std::string& db_path, std::string_view key);

}  // namespace ostrel
