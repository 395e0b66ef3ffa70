/*
 * Tests how database read and save failures are handled. A read with the wrong key goes to
 * handle_db_read_error, which renames the database and any journal to a timestamped name from
 * backup_name, prints a warning on the err stream and appends lines to a details list. Other
 * errors, or a missing file, move nothing. The save-error mappers turn a failure's text, or a
 * StoreError's SQLite code, into a user message paired with the server address. Each test works in
 * its own TempDir, and files_in lists that directory in sorted order.
 */
#include "store/db_failure.h"

#include <chrono>
#include <regex>

#include <fmt/chrono.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/database.h"
#include "test_support.h"

namespace quillet {
namespace {

// Two different keys for the same file name; reading with kNew what was saved under kOld fails the
// way a changed identifier would.
constexpr std::string_view kOld = "0123456789abcdef_fedcba9876543210";
constexpr std::string_view kNew = "ffffffffffffffff_0000000000000000";
// The key column passed to save_records, so each row is identified by its id field.
constexpr std::string_view kLhbKey[] = {"id"};

// read_max_value's value, or "error: ..." so that a failure shows in the comparison.
std::optional<std::string> newest(const std::filesystem::path& path, std::string_view table, std::string_view column,
                                  std::string_view code) {
  auto value = read_max_value(path, table, column, code);
  // The prefix makes an error differ from every stored value and from an empty result, and
  // EXPECT_EQ then prints the error text on a mismatch.
  if (!value) return "error: " + value.error();
  return *value;
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorting puts a backup name before the same name with -journal appended, which the first
  // HandleDbReadError test relies on when it takes files[0] as the backup.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupName, DatabaseNameCorruptedAndLocalTime) {
  std::tm time{};
  // tm_year counts from 1900 and tm_mon from zero, so 11 prints as month 12; the suffix is local
  // year, month and day, an underscore, then hours, minutes and seconds.
  time.tm_year = 2025 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 12;
  time.tm_hour = 18;
  time.tm_min = 5;
  time.tm_sec = 1;
  EXPECT_EQ(backup_name("client_lhb.db", time), "client_lhb.db.corrupted.20251212_180501");
}

TEST(HandleDbReadError, AChangedIdentifierMovesTheFileAndItsJournalAsideForAFullReload) {
  testsupport::TempDir source, dir;
  const auto path = dir / "client_lhb.db";
  const nlohmann::json row = {{"id", "1"}, {"stime", "2025-12-10"}};
  ASSERT_TRUE(save_records(source / "client_lhb.db", "data", std::vector{row}, kLhbKey, kOld));
  {
    // The files as a crash in the middle of a write leaves them: the database and its hot journal.
    auto writer = open_encrypted_db(source / "client_lhb.db", kOld);
    // BEGIN with no COMMIT leaves the update open, so a -journal file sits beside the database
    // while writer lives; both copies are taken inside this scope because closing the writer would
    // roll back and remove the journal.
    ASSERT_EQ(sqlite3_exec(writer->get(), "BEGIN; UPDATE data SET stime = 'x';", nullptr, nullptr, nullptr), SQLITE_OK);
    std::filesystem::copy_file(source / "client_lhb.db", path);
    std::filesystem::copy_file(source / "client_lhb.db-journal", dir / "client_lhb.db-journal");
  }
  // Kept to check that the journal is moved with its content unchanged.
  const std::string journal = testsupport::read_file(dir / "client_lhb.db-journal");

  // The file was written under kOld, so opening it with kNew fails and yields the error text
  // handled below.
  const auto read = read_max_value(path, "data", "stime", kNew);
  ASSERT_FALSE(read);
  std::vector<std::string> details;
  // Returns the console lines and appends to details; the backup is made within dir.path().
  const auto console = handle_db_read_error(DbVariant::lhb, read.error(), details, dir.path());
  EXPECT_EQ(stream_text(console, ConsoleStream::err), "⚠️  LHB 数据库读取失败: " + read.error() + "\n");
  EXPECT_EQ(stream_text(console, ConsoleStream::out), "");

  const auto files = files_in(dir.path());
  // Only the backup and its journal remain: the original name is gone and the handler creates no
  // new database.
  ASSERT_EQ(files.size(), 2u) << testing::PrintToString(files);
  const std::string backup = files[0];
  EXPECT_TRUE(std::regex_match(backup, std::regex(R"(client_lhb\.db\.corrupted\.\d{8}_\d{6})"))) << backup;
  // The journal keeps the -journal suffix after the backup name, so SQLite still finds it as that
  // file's journal and can roll back the unfinished update when the backup is opened.
  EXPECT_EQ(files[1], backup + "-journal");
  EXPECT_EQ(testsupport::read_file(dir / files[1]), journal);
  EXPECT_EQ(details, (std::vector<std::string>{"⚠️  LHB 数据库错误: " + read.error(),
                                               "尝试重建 client_lhb.db 数据库...", "已备份损坏的数据库到: " + backup}));

  // The next run reads nothing and stores the full list in a new database under the new key.
  EXPECT_EQ(newest(path, "data", "stime", kNew), std::optional<std::string>());
  ASSERT_TRUE(save_records(path, "data", std::vector{row}, kLhbKey, kNew));
  EXPECT_EQ(newest(path, "data", "stime", kNew), "2025-12-10");
  // The backup keeps the old rows for the old identifier.
  EXPECT_EQ(newest(dir / backup, "data", "stime", kOld), "2025-12-10");
}

// Each case runs in a fresh directory and checks both the details lines and that the directory
// holds exactly what it held before.
TEST(HandleDbReadError, OtherErrorsAndMissingFilesMoveNothing) {
  struct Case {
    DbVariant variant;
    std::string error;
    bool file_present;
    std::vector<std::string> details;
  };
  // The first two errors give only the warning line, while the encrypted one adds the rebuild line
  // even though there is no file to back up.
  const Case cases[] = {
      {DbVariant::sequences,
       "no such table: signals_user_7403",
       true,
       {"⚠️  序列数据库错误: no such table: signals_user_7403"}},
      {DbVariant::lhb, "database is locked", true, {"⚠️  LHB 数据库错误: database is locked"}},
      {DbVariant::sequences,
       "encrypted",
       false,
       {"⚠️  序列数据库错误: encrypted", "尝试重建 client_sequences.db 数据库..."}},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string db(db_file_name(c.variant));
    // The content is irrelevant; these cases only check whether the file stays.
    if (c.file_present) testsupport::write_file(dir / db, "content");
    std::vector<std::string> details;
    (void)handle_db_read_error(c.variant, c.error, details, dir.path());
    EXPECT_EQ(details, c.details) << c.error;
    EXPECT_EQ(files_in(dir.path()), c.file_present ? std::vector<std::string>{db} : std::vector<std::string>{});
  }
}

// The backup rename is made to fail, and the handler must report that on the err stream and leave
// the database where it was.
TEST(HandleDbReadError, AFailedRenameIsPrintedAndTheRunGoesOn) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "client_sequences.db", "damaged");
  // A non-empty directory under every backup name the next seconds can give.
  const auto now = std::chrono::system_clock::now();
  // Five consecutive seconds cover the moment the handler takes its timestamp even if the clock
  // ticks over during the test; fmt::localtime matches backup_name's local time.
  for (int s = 0; s < 5; ++s) {
    const auto t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    const auto blocker = dir / backup_name("client_sequences.db", fmt::localtime(t));
    // A directory with an entry inside cannot be replaced by renaming a file onto it, so the
    // rename fails.
    std::filesystem::create_directories(blocker / "inside");
  }
  std::vector<std::string> details;
  const std::string err = stream_text(
      handle_db_read_error(DbVariant::sequences, "file is not a database", details, dir.path()), ConsoleStream::err);
  // The message follows a line break in the err text, after the warning line.
  EXPECT_NE(err.find("\n无法备份损坏的数据库: "), std::string::npos) << err;
  // The warning and the rebuild attempt only, with no backup line since nothing was moved.
  EXPECT_EQ(details.size(), 2u);
  EXPECT_EQ(testsupport::read_file(dir / "client_sequences.db"), "damaged");
}

// With plain text, "file is encrypted or is not a database" maps to the damaged-file message,
// "encrypted page" to the wrong-key message and anything else to the generic save message; the Not
// A Database case shows that matching is case-sensitive.
TEST(MapSaveError, TextsByWhatTheErrorSays) {
  struct Case {
    std::string error;
    std::string lhb;
    std::string sequence;
  };
  const Case cases[] = {
      {"file is encrypted or is not a database",
       "数据库文件损坏 (client_lhb.db): file is encrypted or is not a database. 请删除该文件后重试。",
       "数据库文件损坏 (client_sequences.db): file is encrypted or is not a database. 请删除该文件后重试。"},
      {"encrypted page", "数据库密钥错误 (client_lhb.db): 机器码可能已更改。请删除数据库文件后重试。",
       "数据库密钥错误 (client_sequences.db): 机器码可能已更改。请删除数据库文件后重试。"},
      {"database is locked", "保存龙虎榜数据失败 (client_lhb.db): database is locked",
       "保存序列数据 signals_user_7405 失败: database is locked"},
      {"Not A Database", "保存龙虎榜数据失败 (client_lhb.db): Not A Database",
       "保存序列数据 signals_user_7405 失败: Not A Database"},
  };
  for (const auto& c : cases) {
    // Both mappers keep the server address unchanged in the SyncFailure; only the sequence message
    // names the table.
    const SyncFailure lhb = map_lhb_save_error(c.error, "http://s:1");
    EXPECT_EQ(lhb.message, c.lhb);
    EXPECT_EQ(lhb.server_address, "http://s:1");
    const SyncFailure sequence = map_sequence_save_error(c.error, "signals_user_7405", "http://s:1");
    EXPECT_EQ(sequence.message, c.sequence);
    EXPECT_EQ(sequence.server_address, "http://s:1");
  }
}

// A writer's failure is named by its kind, not its words: a table's own failure whose text holds
// "encrypted" (a member's name) is still the table's.
TEST(MapSaveError, AWritersFailureByItsCode) {
  struct Case {
    StoreError error;
    std::string message;
  };
  // Each StoreError pairs text with a SQLite result code; SQLITE_ERROR and SQLITE_FULL give the
  // generic message whatever the text holds, and SQLITE_NOTADB gives the damaged-file one.
  const Case cases[] = {
      {{"duplicate column name: encrypted", SQLITE_ERROR}, "保存序列数据 a_x 失败: duplicate column name: encrypted"},
      {{"no such column: not a database", SQLITE_ERROR}, "保存序列数据 a_x 失败: no such column: not a database"},
      {{"file is encrypted or is not a database", SQLITE_NOTADB},
       "数据库文件损坏 (client_sequences.db): file is encrypted or is not a database. 请删除该文件后重试。"},
      {{"database or disk is full", SQLITE_FULL}, "保存序列数据 a_x 失败: database or disk is full"},
  };
  for (const auto& c : cases) {
    const SyncFailure failure = map_sequence_save_error(c.error, "a_x", "http://s:1");
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.server_address, "http://s:1");
  }
}

}  // namespace
}  // namespace quillet
