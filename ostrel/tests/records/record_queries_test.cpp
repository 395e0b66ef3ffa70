/*
 * Checks the reader of the encrypted list database against databases written by the client's own
 * store. It covers the key the reader derives, how columns reach fields, how each query picks its
 * row, what failures say, and where the database file is looked for. Each test writes rows into a
 * fresh temporary directory through write_rows, and sometimes alters them with raw SQL through
 * execute to get real NULLs or bytes the store never writes. The by_name and by_code_and_date
 * wrappers turn a failed query into a test failure plus an empty list, so the checks after them
 * still run.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <optional>

#include <fmt/format.h>

#include "database_test_helpers.h"
#include "platform/text.h"
#include "records/record_queries.h"
#include "store/records.h"
#include "test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using db_testing::kCode;
using db_testing::ScopedWorkingDirectory;
using db_testing::write_rows;
using testsupport::TempDir;

// Every member is given as text, the id too, because the store keeps the id as the text it is
// handed.
json list_row(int id, std::string scode, std::string sname, std::string stime,
              std::string sreason = "日涨幅偏离值达7%") {
  return {{"id", std::to_string(id)}, {"scode", scode}, {"sname", sname}, {"stime", stime}, {"sreason", sreason}};
}

// Runs SQL the client's store never would (NULL values, raw bytes) on a written database.
void execute(const fs::path& db, const std::string& sql) {
  // The database must be opened with the same identifier it was written with, here kCode. An
  // ASSERT inside this void helper returns only from the helper, not from the calling test.
  auto connection = quillet::open_encrypted_db(db, kCode);
  ASSERT_TRUE(connection) << connection.error();
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(connection->get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

// EXPECT rather than ASSERT lets the caller go on. On failure the empty list makes the caller's
// own size checks fail as well.
std::vector<LhbRecord> by_name(const fs::path& db, const std::string& name) {
  auto found = query_latest_by_name(db.string(), name, kCode);
  EXPECT_TRUE(found) << found.error();
  return found.value_or(std::vector<LhbRecord>{});
}

std::vector<LhbRecord> by_code_and_date(const fs::path& db, const std::string& code, const std::string& date) {
  auto found = query_by_code_and_date(db.string(), code, date, kCode);
  EXPECT_TRUE(found) << found.error();
  return found.value_or(std::vector<LhbRecord>{});
}

// Any identifier gives a key, even an empty one or one of 200 characters. The key is always 64
// lowercase hex digits and equals the store's own key for that identifier.
TEST(DatabaseKey, IsTheClientsKeyForEveryIdentifier) {
  for (const std::string& code : {std::string(kCode), std::string(), std::string("未知"), std::string(200, 'x')}) {
    const std::string key = derive_db_key(code);
    EXPECT_EQ(key, quillet::database_key(code)) << code;
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }
}

// Each column after id holds its own name followed by "-值". A field read from the wrong position
// would therefore show another column's name. kLhbTextFields[i] pairs with LHB_COLUMNS[i + 1]
// because column 0 is the numeric id.
TEST(RecordQueries, EveryColumnReachesItsFieldByPosition) {
  TempDir dir;
  json row = {{"id", "123"}};
  for (std::size_t i = 1; i < quillet::LHB_COLUMNS.size(); ++i)
    row[quillet::LHB_COLUMNS[i]] = fmt::format("{}-值", quillet::LHB_COLUMNS[i]);
  // The name is overwritten after the loop so that the name query finds this row.
  row["sname"] = "浦发银行";
  write_rows(dir / "client_lhb.db", {row});

  const auto found = by_name(dir / "client_lhb.db", "浦发银行");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, 123);
  for (std::size_t i = 0; i < kLhbTextFields.size(); ++i)
    EXPECT_EQ(found[0].*kLhbTextFields[i], row[quillet::LHB_COLUMNS[i + 1]]) << quillet::LHB_COLUMNS[i + 1];
}

// The id is the leading number of the stored text: "12abc" gives 12, while "abc" and the store's
// "NULL" text give 0. INT64_MAX, written out as 9223372036854775807, still parses to itself.
TEST(RecordQueries, IdIsTheTextsLeadingNumberAndNullColumnsAreEmpty) {
  struct Case {
    std::string stored_id;
    std::int64_t id;
  } const cases[] = {{"123", 123}, {"-45", -45}, {"12abc", 12},
                     {"NULL", 0},  {"abc", 0},   {"9223372036854775807", INT64_MAX}};
  TempDir dir;
  const auto db = dir / "client_lhb.db";
  std::vector<json> rows;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    rows.push_back({{"id", cases[i].stored_id}, {"sname", fmt::format("name{}", i)}});
  write_rows(db, rows);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto found = by_name(db, fmt::format("name{}", i));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, cases[i].id) << cases[i].stored_id;
  }

  // Raw SQL is used because the store cannot write a real NULL or invalid UTF-8. The byte between
  // A and B is not valid UTF-8, so it must come back as U+FFFD.
  execute(db, "UPDATE data SET id = NULL, sreason = NULL, b1name = CAST(X'41FF42' AS TEXT) WHERE sname = 'name0'");
  const auto found = by_name(db, "name0");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, 0);
  EXPECT_EQ(found[0].sreason, "");
  EXPECT_EQ(found[0].b1name, "A\uFFFDB");
  // scode was never given for this row, so the store wrote the text "NULL". That text is read back
  // unchanged, while a real SQL NULL reads as "".
  EXPECT_EQ(found[0].scode, "NULL");  // the client's text for a missing member is kept as it is
}

// Only an exact name match counts. Id 2 wins because its stime, 2025-12-12, is the newest, even
// though it was written second. 浦发银行A has a later date but a different name. The misses show that
// the query does no trimming, no prefix matching, no case folding and no LIKE wildcards.
TEST(RecordQueries, ByNameTheNewestStimeOfAnExactMatchWins) {
  TempDir dir;
  const auto db = dir / "client_lhb.db";
  write_rows(db, {list_row(1, "600000", "浦发银行", "2025-12-10"), list_row(2, "600000", "浦发银行", "2025-12-12"),
                  list_row(3, "600000", "浦发银行", "2025-12-11"), list_row(4, "600001", "浦发银行A", "2025-12-13"),
                  list_row(5, "000001", "Ping An", "2025-12-14")});
  const auto found = by_name(db, "浦发银行");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, 2);
  EXPECT_EQ(found[0].stime, "2025-12-12");
  for (const char* miss : {" 浦发银行", "浦发银行 ", "浦发", "ping an", "", "%"})
    EXPECT_TRUE(by_name(db, miss).empty()) << miss;
}

// The ranking runs ordinary reason, then the three-day reason, then any other reason. For example,
// {two, three} gives three and {severe} gives severe. A real NULL reason reads as "" and loses to
// plain. The stored text "NULL", however, beats the three-day reason.
TEST(RecordQueries, ByCodeAndDateAnOrdinaryReasonComesFirstThenThreeConsecutiveThenAny) {
  const std::optional<std::string> three = "连续三个交易日内收盘价格涨幅偏离值累计达到20%";
  const std::optional<std::string> severe = "严重异常波动";
  const std::optional<std::string> plain = "日涨幅偏离值达到7%的前5只证券";
  const std::optional<std::string> two = "连续两个交易日内涨幅偏离值累计达到12%";
  struct Case {
    std::vector<std::optional<std::string>> reasons;  // none: a NULL reason
    std::optional<std::string> expected;              // none: nothing found
  } const cases[] = {
      {{three, severe, plain}, plain},
      {{severe, three}, three},
      {{severe}, severe},
      {{two, three}, three},
      {{two}, two},
      {{std::nullopt}, ""},
      {{std::nullopt, plain}, plain},
      {{"NULL", three}, "NULL"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto db = dir / "client_lhb.db";
    // Same code on another day and another code on the same day, both with an ordinary reason.
    std::vector<json> rows = {list_row(900, "600000", "x", "2025-12-11", *plain),
                              list_row(901, "600001", "x", "2025-12-12", *plain)};
    // A reason meant to be NULL is first written as a placeholder and then set to NULL at 382,
    // because the store would write a missing member as the text "NULL".
    for (std::size_t i = 0; i < c.reasons.size(); ++i)
      rows.push_back(list_row(int(i), "600000", "x", "2025-12-12", c.reasons[i].value_or("to be NULL")));
    write_rows(db, rows);
    execute(db, "UPDATE data SET sreason = NULL WHERE sreason = 'to be NULL'");

    // Rows 900 and 901 each share only the code or only the date, so scode and stime are checked
    // to show neither of them was picked.
    const auto found = by_code_and_date(db, "600000", "2025-12-12");
    if (!c.expected) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << *c.expected;
    EXPECT_EQ(found[0].sreason, *c.expected);
    EXPECT_EQ(found[0].scode, "600000");
    EXPECT_EQ(found[0].stime, "2025-12-12");
  }
}

// The comparison is on the exact stored text. A time suffix stops a date from matching, "1" does
// not match "000001", and "2025-12-1" is not treated as a prefix.
TEST(RecordQueries, ByCodeAndDateMatchesTheStoredTextsExactly) {
  TempDir dir;
  const auto db = dir / "client_lhb.db";
  write_rows(db, {list_row(1, "600000", "x", "2025-12-12 00:00:00"), list_row(2, "000001", "y", "2025-12-12")});
  EXPECT_TRUE(by_code_and_date(db, "600000", "2025-12-12").empty());
  EXPECT_TRUE(by_code_and_date(db, "1", "2025-12-12").empty());
  EXPECT_TRUE(by_code_and_date(db, "000001", "2025-12-1").empty());
  EXPECT_EQ(by_code_and_date(db, "000001", "2025-12-12").size(), 1u);
}

// Values that are not date-like, such as "NULL", "null" and "日期", are ignored. The rest are
// compared as text, so "2025-12-11" beats "2025-1-1" because '-' sorts before '2'. In
// "2025-12-1中文" the tenth byte begins a three-byte character, and the expected result keeps only
// the first nine bytes.
TEST(RecordQueries, LatestDateIsTheGreatestDateLikeValueCutToTenBytes) {
  struct Case {
    std::vector<std::string> stimes;  // "<missing>": the member is left out, the client stores "NULL"
    std::string expected;
  } const cases[] = {
      {{"2025-12-11", "2025-12-12 15:00:00"}, "2025-12-12"},
      {{"2025-12-11", "2025-1-1"}, "2025-12-11"},
      {{"2025-1-1"}, "2025-1-1"},
      {{"2025-12-11", "<missing>"}, "2025-12-11"},
      {{"null", "NULL", "2025-12-10", "日期"}, "2025-12-10"},
      {{"<missing>"}, ""},
      {{"2025-12-1中文"}, "2025-12-1"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto db = dir / "client_lhb.db";
    // The seed row keeps the table present even for the case with no rows. It is deleted at 430,
    // before the query runs.
    std::vector<json> rows = {list_row(0, "600000", "x", "2025-01-01")};
    for (std::size_t i = 0; i < c.stimes.size(); ++i) {
      // Ids start at 1 so that they never collide with the seed row's key "0".
      json row = {{"id", std::to_string(i + 1)}};
      if (c.stimes[i] != "<missing>") row["stime"] = c.stimes[i];
      rows.push_back(row);
    }
    write_rows(db, rows);
    execute(db, "DELETE FROM data WHERE id = '0'");
    auto latest = query_latest_date(db.string(), kCode);
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(*latest, c.expected) << testing::PrintToString(c.stimes);
  }
}

// A table whose dates are all NULL reads like an empty table: the latest date is "", and the list
// queries give empty lists, not errors.
TEST(RecordQueries, EmptyTableGivesNothingFromEveryQuery) {
  TempDir dir;
  const auto db = dir / "client_lhb.db";
  write_rows(db, {list_row(1, "600000", "x", "2025-12-12")});
  execute(db, "UPDATE data SET stime = NULL");
  EXPECT_EQ(query_latest_date(db.string(), kCode), "");
  execute(db, "DELETE FROM data");
  EXPECT_EQ(query_latest_date(db.string(), kCode), "");
  EXPECT_TRUE(by_name(db, "x").empty());
  EXPECT_TRUE(by_code_and_date(db, "600000", "2025-12-12").empty());
}

TEST(RecordQueries, FailuresCarryTheirTexts) {
  TempDir dir;
  const auto good = dir / "client_lhb.db";
  write_rows(good, {list_row(1, "600000", "x", "2025-12-12")});
  const auto no_table = dir / "other.db";
  static constexpr std::string_view kKey[] = {"k"};
  ASSERT_TRUE(quillet::save_records(no_table, "other", std::vector<json>{{{"k", "1"}}}, kKey, kCode));
  fs::create_directory(dir / "folder.db");
  // "x\0y" has a NUL at byte 1. For the path cases only the message prefix is compared, because
  // the byte position in the message depends on how long the temporary path is.
  const std::string with_nul = std::string("x\0y", 3);
  constexpr auto kEmpty = "<empty list>";
  const std::string open_failed = "打开数据库失败";
  const std::string encrypted = "预编译失败: file is encrypted or is not a database";
  const std::string no_data = "预编译失败: no such table: data";

  struct Case {
    std::string label, path, identifier, argument;
    std::string by_name, by_code, latest;  // expected error texts, or kEmpty
  } const cases[] = {
      {"missing file", (dir / "missing.db").string(), kCode, "x", open_failed, open_failed, open_failed},
      {"directory", (dir / "folder.db").string(), kCode, "x", open_failed, open_failed, open_failed},
      {"wrong key", good.string(), "other_identifier", "x", encrypted, kEmpty, encrypted},
      {"no table", no_table.string(), kCode, "x", no_data, kEmpty, no_data},
      {"NUL in path", good.string() + with_nul, kCode, "x", "文本的第 ", "文本的第 ", "文本的第 "},
      {"NUL in argument", good.string(), kCode, with_nul, "文本的第 1 字节是 NUL 字符", "文本的第 1 字节是 NUL 字符",
       kEmpty},
  };
  // Each result becomes text that can be compared: "<found>" or kEmpty on success, and the error
  // text on failure.
  auto text_of = [](const auto& result) -> std::string {
    if (result) return result->empty() ? kEmpty : "<found>";
    return result.error();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto name = query_latest_by_name(c.path, c.argument, c.identifier);
    const auto code = query_by_code_and_date(c.path, c.argument, "2025-12-12", c.identifier);
    // When the argument is "x", passing it as the date must fail exactly as passing it as the code
    // does.
    const auto date = query_by_code_and_date(c.path, "600000", c.argument, c.identifier);
    const auto latest = query_latest_date(c.path, c.identifier);
    EXPECT_TRUE(text_of(name).starts_with(c.by_name)) << text_of(name);
    EXPECT_TRUE(text_of(code).starts_with(c.by_code)) << text_of(code);
    if (c.argument == "x")
      EXPECT_EQ(text_of(date), text_of(code));
    else
      EXPECT_TRUE(text_of(date).starts_with(c.by_code)) << text_of(date);
    // query_latest_date never takes the argument, so in the NUL-in-argument case it must succeed.
    if (c.latest == kEmpty)
      EXPECT_TRUE(latest);
    else
      EXPECT_TRUE(!latest && latest.error().starts_with(c.latest)) << (latest ? *latest : latest.error());
  }
  // A read-only reader creates nothing.
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
}

// The cases show the lookup order: e/resources, e, p/resources, g/resources, then the working
// directory's resources/. An existing directory with the database's name also counts as found.
// Bare p and g are not searched. When nothing exists, the first candidate is returned anyway.
TEST(RecordQueries, DatabasePathIsTheFirstExistingCandidate) {
  struct Case {
    std::vector<std::string> present;  // relative to the tree root; a trailing "/" makes a directory
    std::string expected;              // relative to the tree root, or "resources/..." of the working directory
  } const cases[] = {
      {{}, "g/p/e/resources/client_lhb.db"},
      {{"cwd/resources/client_lhb.db"}, "resources/client_lhb.db"},
      {{"cwd/resources/client_lhb.db", "resources/client_lhb.db"}, "resources/client_lhb.db"},
      {{"cwd/resources/client_lhb.db", "g/resources/client_lhb.db"}, "g/resources/client_lhb.db"},
      {{"g/resources/client_lhb.db", "g/p/resources/client_lhb.db/"}, "g/p/resources/client_lhb.db"},
      {{"g/p/resources/client_lhb.db", "g/p/e/client_lhb.db"}, "g/p/e/client_lhb.db"},
      {{"g/p/e/client_lhb.db", "g/p/e/resources/client_lhb.db/"}, "g/p/e/resources/client_lhb.db"},
      {{"g/p/client_lhb.db", "g/client_lhb.db"}, "g/p/e/resources/client_lhb.db"},
  };
  for (const auto& c : cases) {
    TempDir root;
    const fs::path exe = root / "g" / "p" / "e";
    fs::create_directories(exe);
    fs::create_directories(root / "cwd");
    for (const auto& entry : c.present) {
      const fs::path path = root / entry;
      // An entry ending in "/" becomes a directory. Any other entry becomes an empty file, whose
      // parent directories are created first.
      fs::create_directories(entry.ends_with("/") ? path : path.parent_path());
      if (!entry.ends_with("/")) testsupport::write_file(path, "");
    }
    // The working directory is changed only after the tree exists, and it is restored at the end
    // of each loop round.
    ScopedWorkingDirectory in(root / "cwd");
    // A result under the working directory stays relative, so only the other expectations are made
    // absolute.
    const std::string expected = c.expected.starts_with("resources/") ? c.expected : (root / c.expected).string();
    EXPECT_EQ(resolve_db_path(exe), expected) << testing::PrintToString(c.present);
  }
}

// A failed identifier result is passed through unchanged. A wrong identifier fails at the prepare
// step, and its 17-byte prefix is 5 three-byte characters, a colon and a space.
TEST(RecordQueries, LatestDbDateReadsTheResolvedDatabaseWithTheIdentifier) {
  // Around the test binary no candidate exists, so the working directory's resources/ is used.
  TempDir cwd;
  fs::create_directories(cwd / "resources");
  write_rows(cwd / "resources" / "client_lhb.db", {list_row(1, "600000", "x", "2025-12-12 15:00:00")});
  ScopedWorkingDirectory in(cwd.path());
  ASSERT_EQ(resolve_db_path(), "resources/client_lhb.db");
  EXPECT_EQ(get_latest_db_date(std::string(kCode)), "2025-12-12");
  EXPECT_EQ(get_latest_db_date(platform::fail("未找到MACHINE_CODE")), platform::fail("未找到MACHINE_CODE"));
  EXPECT_EQ(get_latest_db_date(std::string("other_identifier")).error().substr(0, 17), "预编译失败: ");
}

}  // namespace
}  // namespace ostrel
