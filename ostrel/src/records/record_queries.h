// Read-only queries on the list database client_lhb.db that the synchronisation client writes:
// choosing the file, deriving its key, and reading rows of table "data" into LhbRecord. Each
// query opens, keys, uses and closes its own connection through the run-time loaded SQLCipher,
// sets no busy time-out (a query meeting the client's write lock fails or finds nothing at once),
// and may be called from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

struct sqlite3_stmt;

namespace ostrel {

// One row of table "data": `id` as a 64-bit integer, the other 34 columns as text.
struct LhbRecord {
  std::int64_t id = 0;
  std::string scode, sname, stime, sreason;
  std::string b1name, b1buy, b1sell, b2name, b2buy, b2sell, b3name, b3buy, b3sell, b4name, b4buy, b4sell, b5name, b5buy,
      b5sell;
  std::string s1name, s1buy, s1sell, s2name, s2buy, s2sell, s3name, s3buy, s3sell, s4name, s4buy, s4sell, s5name, s5buy,
      s5sell;
  friend bool operator==(const LhbRecord&, const LhbRecord&) = default;
};

// The text fields in the table's column order: columns 1 to 34.
inline constexpr std::array<std::string LhbRecord::*, 34> kLhbTextFields = {
    &LhbRecord::scode,  &LhbRecord::sname,  &LhbRecord::stime,  &LhbRecord::sreason, &LhbRecord::b1name,
    &LhbRecord::b1buy,  &LhbRecord::b1sell, &LhbRecord::b2name, &LhbRecord::b2buy,   &LhbRecord::b2sell,
    &LhbRecord::b3name, &LhbRecord::b3buy,  &LhbRecord::b3sell, &LhbRecord::b4name,  &LhbRecord::b4buy,
    &LhbRecord::b4sell, &LhbRecord::b5name, &LhbRecord::b5buy,  &LhbRecord::b5sell,  &LhbRecord::s1name,
    &LhbRecord::s1buy,  &LhbRecord::s1sell, &LhbRecord::s2name, &LhbRecord::s2buy,   &LhbRecord::s2sell,
    &LhbRecord::s3name, &LhbRecord::s3buy,  &LhbRecord::s3sell, &LhbRecord::s4name,  &LhbRecord::s4buy,
    &LhbRecord::s4sell, &LhbRecord::s5name, &LhbRecord::s5buy,  &LhbRecord::s5sell};

// The SQLCipher pass phrase: lower-case hex SHA-256 of the identifier followed by
// DB_KEY_PASS_PHRASE (64 characters). Computed per query, never stored or logged.
std::string derive_db_key(std::string_view machine_code);

// The first existing entry (file or directory) among client_lhb.db in exe_dir/resources, in
// exe_dir, in the parent's and the grandparent's resources (where those exist) and in
// "resources" of the working directory; the first candidate when none exists. Never fails.
std::string resolve_db_path(const std::filesystem::path& exe_dir);
// The same from exe_dir_path().
std::string resolve_db_path();

// The row the stepped statement stands on; NULL columns read as 0 and the empty text, invalid
// UTF-8 replaced. Fails when the library or a column getter is not available.
platform::Result<LhbRecord> read_lhb_row(sqlite3_stmt* statement);

// The row whose `sname` equals `name` exactly with the greatest `stime` text, as a list of none
// or one. A step that gives no row (a busy or locked file included) is the empty list. Failures:
// the loading error, "打开数据库失败", "设置密钥失败: ", "预编译失败: " (a wrong key shows here),
// "绑定参数失败: " with the library's message, a NUL in the path or the name.
platform::Result<std::vector<LhbRecord>> query_latest_by_name(const std::string& db_path, const std::string& name,
                                                              const std::string& machine_code);

// The entry of `code` on `date` (YYYY-MM-DD, equal to `stime`), preferring an ordinary reason,
// then a "连续三个" one, then any. A statement that cannot be prepared (wrong key, no table) is
// skipped, so those give the empty list. Failures: loading, opening, keying, a NUL in an argument.
platform::Result<std::vector<LhbRecord>> query_by_code_and_date(const std::string& db_path, const std::string& code,
                                                                const std::string& date,
                                                                const std::string& machine_code);

// The greatest `stime` among the values that begin with a digit (a stored "NULL" is no date),
// cut to its first 10 bytes at a character boundary; empty when there is none or the step fails.
// Failures: loading, opening, keying, "预编译失败: " with the library's message.
platform::Result<std::string> query_latest_date(const std::string& db_path, const std::string& machine_code);

// Body of the command of that name: query_latest_date on resolve_db_path() keyed from
// `machine_code`, the identifier as read from config.ini; a failure to read it is returned
// unchanged and no database is opened.
platform::Result<std::string> get_latest_db_date(const platform::Result<std::string>& machine_code);

}  // namespace ostrel
