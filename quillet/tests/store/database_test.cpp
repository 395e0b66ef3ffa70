/*
 * Tests the keyed SQLite store. save_records and RecordWriter write batches of rows into files
 * keyed through database_key from the machine identifier, and read_max_value reads a column's
 * newest value back. The query helper opens the same files through open_encrypted_db and returns
 * rows as text, so layouts and contents are compared as strings. The data and signals_user_ tables
 * keep fixed layouts, while other tables take columns from the rows and gain more as new members
 * appear. A failing batch rolls back its rows, columns and created tables, a RecordWriter failure
 * says whether only the table or the whole file is unusable, and RowBatch's block storage is
 * checked last.
 */
#include "store/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_settings.h"
#include "store/records.h"
#include "test_support.h"

namespace quillet {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Identifier every file here is keyed with, unless a case passes another one to show a mismatch.
constexpr std::string_view kCode = "0123456789abcdef_fedcba9876543210";
// The data table's key is id alone, so table_info gives primary key position 1 to id and 0 to
// every other column.
constexpr std::string_view kLhbKey[] = {"id"};
// Sequence tables key on security_code then day, in that order; table_info numbers them 1 and 2
// whatever their column positions.
constexpr std::string_view kSequenceKey[] = {"security_code", "day"};

// read_max_value's value, or "error: ..." so that a failure shows in the comparison.
std::optional<std::string> newest(const std::filesystem::path& path, std::string_view table, std::string_view column,
                                  std::string_view code) {
  // A successful read with no value stays nullopt, so "no value" and a failure never compare
  // equal.
  auto value = read_max_value(path, table, column, code);
  if (!value) return "error: " + value.error();
  return *value;
}

// A data-table row with every member a string; buy varies so replacement cases can tell which row
// was kept.
json lhb_row(std::string id, std::string stime, std::string buy = "1.0") {
  return {{"id", std::move(id)},
          {"scode", "600000"},
          {"sname", "浦发银行"},
          {"stime", std::move(stime)},
          {"b1buy", std::move(buy)}};
}

// arg is a JSON number but the column is TEXT, so 3 reads back as "3.0" and 2.5 as "2.5".
json sequence_row(std::string code, std::string day, double arg) {
  return {{"security_code", std::move(code)}, {"day", std::move(day)}, {"arg", arg}};
}

// Runs SQL on a keyed connection and returns the rows as "a|b" lines.
std::string query(const std::filesystem::path& path, const std::string& sql, std::string_view code = kCode) {
  // Each call opens its own keyed connection, which the tests also use to add tables and triggers
  // behind the writer.
  auto db = open_encrypted_db(path, code);
  EXPECT_TRUE(db) << db.error();
  std::string out;
  char* error = nullptr;
  // SQL NULL prints as "<sql null>", unlike the text "NULL" stored for a missing member. This
  // tells old rows in later-added columns apart from rows that lacked a member.
  const auto collect = [](void* sink, int n, char** values, char**) {
    auto& text = *static_cast<std::string*>(sink);
    for (int i = 0; i < n; ++i) text += (i ? "|"s : ""s) + (values[i] ? values[i] : "<sql null>");
    text += '\n';
    return 0;
  };
  // A failing statement replaces any rows collected so far with "error: " and SQLite's message. A
  // table never created therefore reads as "error: no such table: a_x".
  if (sqlite3_exec(db->get(), sql.c_str(), collect, &out, &error) != SQLITE_OK) {
    out = "error: "s + error;
    sqlite3_free(error);
  }
  return out;
}

// The key is checked against outside tools: sha256sum computes the digest, and the sqlcipher shell
// opens both files with it and reads layouts and values independently of this code.
TEST(DatabaseKey, OpensTheFilesWithTheCommandLineTool) {
  testsupport::TempDir dir;
  ASSERT_TRUE(save_records(dir / "client_lhb.db", "data", std::vector{lhb_row("42", "2025-12-10")}, kLhbKey, kCode));
  ASSERT_TRUE(save_records(dir / "client_sequences.db", "signals_user_7402",
                           std::vector{sequence_row("600000", "2025-12-10", 2.5)}, kSequenceKey, kCode));

  // The key recipe, computed by another tool: hex SHA-256 of identifier + pass phrase.
  const auto digest = testsupport::run_command(
      {"sha256sum"}, {.input = std::string(kCode) + std::string(build_settings::DB_KEY_PASS_PHRASE)});
  ASSERT_EQ(digest.exit_code, 0);
  // sha256sum prints 64 hex digits and then the input name, so the first 64 characters are the
  // key.
  const std::string key = digest.out.substr(0, 64);
  EXPECT_EQ(database_key(kCode), key);

  // PRAGMA table_info rows: position|name|type|notnull|default|primary key
  std::vector<std::string> names = {"id", "scode", "sname", "stime", "sreason"};
  // The data table's 35 columns are five row fields, then, for sides b and s and seats 1 to 5, the
  // name, buy and sell parts: b1name, b1buy, b1sell up to s5sell.
  for (const char side : {'b', 's'})
    for (int seat = 1; seat <= 5; ++seat)
      for (const char* part : {"name", "buy", "sell"}) names.push_back(fmt::format("{}{}{}", side, seat, part));
  std::string lhb_layout;
  // Every column is TEXT, nullable and without a default; only id, at position 0, has primary key
  // position 1.
  for (std::size_t i = 0; i < names.size(); ++i)
    lhb_layout += fmt::format("{}|{}|TEXT|0||{}\n", i, names[i], i == 0 ? 1 : 0);
  const auto run_sql = [&](const std::string& file, const std::string& pass, const std::string& sql) {
    return testsupport::run_command({"sqlcipher", "-batch", (dir / file).string()},
                                    {.input = "PRAGMA key='" + pass + "';\n" + sql});
  };
  const auto lhb = run_sql("client_lhb.db", key,
                           "PRAGMA table_info(data);\n"
                           "SELECT id + 0, typeof(id), sname, sreason FROM data;\n");
  // id + 0 gives 42 though typeof(id) is text, so numbers are kept as text. sreason, absent from
  // the row, reads back as NULL.
  EXPECT_EQ(lhb.out, lhb_layout + "42|text|浦发银行|NULL\n") << lhb.err;

  const auto sequences = run_sql("client_sequences.db", key,
                                 "PRAGMA table_info(signals_user_7402);\n"
                                 "SELECT * FROM signals_user_7402;\n");
  // The key columns get primary key positions 1 and 2, and arg stays TEXT holding 2.5.
  EXPECT_EQ(sequences.out, "0|security_code|TEXT|0||1\n1|day|TEXT|0||2\n2|arg|TEXT|0||0\n600000|2025-12-10|2.5\n")
      << sequences.err;

  // Any 64-character key other than the derived one makes the shell report that the file is not a
  // database.
  const auto wrong = run_sql("client_lhb.db", std::string(64, '0'), "SELECT count(*) FROM data;\n");
  EXPECT_NE(wrong.err.find("not a database"), std::string::npos) << wrong.out;
}

TEST(ReadMaxValue, MissingFileIsAbsentAndStaysMissing) {
  testsupport::TempDir dir;
  // Reading a file that does not exist yields no value, not an error, and must not create the
  // file.
  EXPECT_EQ(newest(dir / "client_lhb.db", "data", "stime", kCode), std::optional<std::string>());
  EXPECT_FALSE(std::filesystem::exists(dir / "client_lhb.db"));
}

TEST(ReadMaxValue, ErrorsForMissingTableAndWrongKey) {
  testsupport::TempDir dir;
  const auto path = dir / "client_sequences.db";
  ASSERT_TRUE(
      save_records(path, "signals_user_7402", std::vector{sequence_row("1", "20251210", 1)}, kSequenceKey, kCode));
  // An absent table is an error, not an empty result. Opening with another identifier's key fails
  // as not a database.
  const auto missing = read_max_value(path, "signals_user_7403", "day", kCode);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no such table: signals_user_7403"), std::string::npos) << missing.error();
  const auto wrong_key = read_max_value(path, "signals_user_7402", "day", "another_identifier");
  ASSERT_FALSE(wrong_key);
  EXPECT_NE(wrong_key.error().find("not a database"), std::string::npos) << wrong_key.error();
}

// Values compare as text, so "2025-12-10 00:00:00" beats "2025-12-10" by being longer with the
// same start. Only values whose first character is a digit count: "null", the stored "NULL", "x"
// and "" are passed over. A table holding none of them gives no value.
TEST(ReadMaxValue, NewestValueAmongThoseBeginningWithADigit) {
  struct Case {
    std::vector<std::string> stimes;  // "-" stands for a row without stime (stored "NULL")
    std::optional<std::string> newest;
  };
  const Case cases[] = {
      {{"2025-12-09", "2025-12-10 00:00:00", "2025-12-10"}, "2025-12-10 00:00:00"},
      // "null" and "NULL" sort above every date but are no dates
      {{"2025-12-09", "null", "-", "x"}, "2025-12-09"},
      {{"null", "-"}, std::nullopt},
      {{"", "9"}, "9"},
      {{""}, std::nullopt},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const auto path = dir / "client_lhb.db";
    std::vector<json> rows;
    for (const auto& stime : c.stimes) {
      // Using the row count as id keeps every row's key distinct, so none replaces another.
      json row = lhb_row(std::to_string(rows.size()), stime);
      if (stime == "-") row.erase("stime");
      rows.push_back(row);
    }
    ASSERT_TRUE(save_records(path, "data", rows, kLhbKey, kCode));
    EXPECT_EQ(newest(path, "data", "stime", kCode), c.newest) << testing::PrintToString(c.stimes);
  }
  testsupport::TempDir dir;
  const auto path = dir / "client_lhb.db";
  ASSERT_TRUE(save_records(path, "data", std::vector{lhb_row("1", "2025-12-10")}, kLhbKey, kCode));
  // Emptying the table through another connection shows that a table with no rows gives no value
  // rather than an error.
  query(path, "DELETE FROM data");
  EXPECT_EQ(newest(path, "data", "stime", kCode), std::optional<std::string>());
}

// Rows with an equal key replace each other. Within one batch the later row wins (6 over 5), and a
// later batch overwrites stored rows (7), while rows with other keys stay. With the two-column
// key, (A, d1) is replaced but (B, d1) keeps 2.0.
TEST(SaveRecords, EqualKeysReplaceAndLaterValuesWin) {
  testsupport::TempDir dir;
  const auto lhb = dir / "client_lhb.db";
  ASSERT_TRUE(save_records(lhb, "data", std::vector{lhb_row("1", "2025-12-09", "5"), lhb_row("1", "2025-12-09", "6")},
                           kLhbKey, kCode));
  ASSERT_TRUE(save_records(lhb, "data", std::vector{lhb_row("1", "2025-12-09", "7"), lhb_row("2", "2025-12-10")},
                           kLhbKey, kCode));
  EXPECT_EQ(query(lhb, "SELECT id, b1buy FROM data ORDER BY id"), "1|7\n2|1.0\n");

  const auto seq = dir / "client_sequences.db";
  ASSERT_TRUE(save_records(seq, "signals_user_7411",
                           std::vector{sequence_row("A", "d1", 1), sequence_row("B", "d1", 2)}, kSequenceKey, kCode));
  ASSERT_TRUE(save_records(seq, "signals_user_7411",
                           std::vector{sequence_row("A", "d1", 3), sequence_row("A", "d2", 4)}, kSequenceKey, kCode));
  EXPECT_EQ(query(seq, "SELECT * FROM signals_user_7411 ORDER BY security_code, day"),
            "A|d1|3.0\nA|d2|4.0\nB|d1|2.0\n");
}

TEST(SaveRecords, ABatchFailingPartWayLeavesNoneOfItsRows) {
  testsupport::TempDir dir;
  const auto path = dir / "client_lhb.db";
  ASSERT_TRUE(save_records(path, "data", std::vector{lhb_row("1", "2025-12-09")}, kLhbKey, kCode));
  // The trigger aborts only the third row, after the first has replaced a stored row and the
  // second was inserted.
  query(path,
        "CREATE TRIGGER refuse BEFORE INSERT ON data WHEN NEW.id = '3' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto saved = save_records(
      path, "data", std::vector{lhb_row("1", "2025-12-10"), lhb_row("2", "x"), lhb_row("3", "x")}, kLhbKey, kCode);
  ASSERT_FALSE(saved);
  // The error is the trigger's message alone, and the query below shows both earlier rows were
  // rolled back.
  EXPECT_EQ(saved.error(), "refused");
  EXPECT_EQ(query(path, "SELECT id, stime FROM data"), "1|2025-12-09\n");
  // No transaction was left open: the next batch is stored.
  EXPECT_TRUE(save_records(path, "data", std::vector{lhb_row("2", "x")}, kLhbKey, kCode));
}

TEST(SaveRecords, AFileThatCannotBeOpenedIsNamedInTheError) {
  testsupport::TempDir dir;
  // The parent directory does not exist and is not created, so opening fails and the path follows
  // SQLite's message.
  const auto path = dir / "missing" / "client_lhb.db";
  const auto saved = save_records(path, "data", std::vector{lhb_row("1", "2025-12-09")}, kLhbKey, kCode);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unable to open database file: " + path.string());
}

TEST(SaveRecords, ATableLackingAListColumnFailsBeforeAnyRow) {
  testsupport::TempDir dir;
  const auto path = dir / "client_lhb.db";
  // A hand-made data table lacking the layout's columns is used as it is, not widened. The save
  // fails naming scode and inserts no row.
  query(path, "CREATE TABLE data (id TEXT PRIMARY KEY, stime TEXT)");
  const auto saved = save_records(path, "data", std::vector{lhb_row("1", "2025-12-09")}, kLhbKey, kCode);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("has no column named scode"), std::string::npos) << saved.error();
  EXPECT_EQ(query(path, "SELECT count(*) FROM data"), "0\n");

  // A sequence table keeps its fixed layout too.
  const auto sequences = dir / "client_sequences.db";
  // A signals_user_ table missing arg is not widened either: the error names arg and table_info
  // stays unchanged.
  query(sequences, "CREATE TABLE signals_user_7402 (security_code TEXT, day TEXT, PRIMARY KEY (security_code, day))");
  const std::string layout = query(sequences, "PRAGMA table_info(signals_user_7402)");
  const auto unsaved =
      save_records(sequences, "signals_user_7402", std::vector{sequence_row("1", "d", 1)}, kSequenceKey, kCode);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "table signals_user_7402 has no column named arg");
  EXPECT_EQ(query(sequences, "PRAGMA table_info(signals_user_7402)"), layout);
}

// A batch of the given columns and rows, one text per column.
RowBatch batch_of(std::vector<std::string> columns, const std::vector<std::vector<std::string>>& rows) {
  RowBatch batch(std::move(columns));
  for (const auto& row : rows) batch.add_row(row);
  return batch;
}

// PRAGMA table_info's lines of a table as this store creates it: every column TEXT, the key
// columns numbered in key order.
std::string text_layout(const std::vector<std::string>& columns, std::span<const std::string_view> key) {
  // For columns arg, day, security_code with key security_code, day, the lines end "|0", "|2" and
  // "|1". The default shows as "<sql null>" because query prints SQL NULL that way.
  std::string layout;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto at = std::ranges::find(key, columns[i]);
    layout += fmt::format("{}|{}|TEXT|0|<sql null>|{}\n", i, columns[i], at == key.end() ? 0 : at - key.begin() + 1);
  }
  return layout;
}

// A table without a fixed layout takes the members it lacks as new columns, few or many, long
// names or short: the rows stored before have no value in them, and the key still replaces.
TEST(SaveRecords, ATableOfAnotherNameTakesNewMembersAsColumns) {
  struct Case {
    std::size_t added;
    std::size_t name_length;
  };
  // From 1 to 300 new columns, with names up to 1000 characters long.
  for (const Case c : {Case{1, 1}, Case{16, 8}, Case{17, 8}, Case{300, 1000}}) {
    testsupport::TempDir dir;
    const auto path = dir / "client_sequences.db";
    const std::vector<std::string> old_columns = {"arg", "day", "security_code"};
    ASSERT_TRUE(save_records(path, "a_extra", batch_of(old_columns, {{"1", "d0", "A"}, {"1", "d1", "A"}}), kSequenceKey,
                             kCode));

    std::vector<std::string> columns = old_columns, added;
    for (std::size_t i = 0; i < c.added; ++i) {
      added.push_back(fmt::format("n{:03d}", i));
      // Names are padded with 'x' to name_length but never cut, so with length 1 "n000" keeps its
      // four characters.
      added.back().resize(std::max(c.name_length, added.back().size()), 'x');
    }
    columns.insert(columns.end(), added.begin(), added.end());
    // The first row repeats the stored key (A, d1) and replaces that row; the second has a new
    // key.
    std::vector<std::string> replaced = {"2", "d1", "A"}, fresh = {"3", "d1", "B"};
    for (std::size_t i = 0; i < c.added; ++i) {
      replaced.push_back(fmt::format("x{}", i));
      fresh.push_back(fmt::format("y{}", i));
    }
    const auto saved = save_records(path, "a_extra", batch_of(columns, {replaced, fresh}), kSequenceKey, kCode);
    ASSERT_TRUE(saved) << c.added << ": " << saved.error();

    EXPECT_EQ(query(path, "PRAGMA table_info(a_extra)"), text_layout(columns, kSequenceKey)) << c.added;
    // The long names are quoted as SQL identifiers to select the first and last new columns.
    const std::string first = quoted_name(added.front()), last = quoted_name(added.back());
    // Row (A, d0), stored before the columns existed, has SQL NULL in them. (A, d1) now holds arg
    // 2 and the new values; with 300 added columns the last value is x299.
    EXPECT_EQ(query(path, "SELECT security_code, day, arg, " + first + ", " + last + " FROM a_extra ORDER BY 1, 2"),
              fmt::format("A|d0|1|<sql null>|<sql null>\nA|d1|2|x0|x{0}\nB|d1|3|y0|y{0}\n", c.added - 1))
        << c.added;
    // No work table or copy is left beside a_extra.
    EXPECT_EQ(query(path, "SELECT name FROM sqlite_master WHERE type = 'table'"), "a_extra\n") << c.added;
    // The table takes a batch of its old columns as before.
    ASSERT_TRUE(save_records(path, "a_extra", batch_of(old_columns, {{"4", "d1", "B"}}), kSequenceKey, kCode));
    EXPECT_EQ(query(path, "SELECT arg, " + first + " FROM a_extra WHERE security_code = 'B'"), "4|<sql null>\n");
  }
}

// Column names match as SQLite matches them: ASCII letters in either case, other bytes exactly.
TEST(SaveRecords, NewMembersMatchStoredColumnsAsSQLiteComparesNames) {
  testsupport::TempDir dir;
  const auto path = dir / "client_sequences.db";
  ASSERT_TRUE(save_records(path, "a_extra", batch_of({"day", "security_code", "w", "é"}, {{"d0", "A", "1", "2"}}),
                           kSequenceKey, kCode));
  // DAY, Security_Code and W match their stored columns in another ASCII case, but É is not é. É
  // is added as a fifth column, and each row has NULL in the other's column.
  const auto saved = save_records(
      path, "a_extra", batch_of({"DAY", "Security_Code", "W", "É"}, {{"d1", "A", "3", "4"}}), kSequenceKey, kCode);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(query(path, "PRAGMA table_info(a_extra)"),
            text_layout({"day", "security_code", "w", "é", "É"}, kSequenceKey));
  EXPECT_EQ(query(path, "SELECT * FROM a_extra ORDER BY day"), "d0|A|1|2|<sql null>\nd1|A|3|<sql null>|4\n");
}

// A batch that fails, while its columns are added or after, leaves the table as it was, and
// the next batch is stored.
TEST(SaveRecords, AFailedBatchAddsNoColumns) {
  struct Case {
    std::string what;
    std::vector<std::string> added;
    std::string error;
  };
  // Names n0000, n0001 and onward, four digits each.
  const auto names = [](std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(fmt::format("n{:04d}", i));
    return out;
  };
  auto many_and_one_again = names(30);
  // N0000 differs from n0000 only in ASCII case, so SQLite takes it for the first name again.
  many_and_one_again.push_back("N0000");
  const Case cases[] = {
      {"a row refused after a column was added", {"w"}, "refused"},
      {"two new names that SQLite takes for one", {"W", "n", "w"}, "duplicate column name: w"},
      {"the same among many", many_and_one_again, "duplicate column name: N0000"},
      // All are added, then the batch is too wide for one statement.
      {"more columns than a statement can bind", names(1000), "too many SQL variables"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const auto path = dir / "client_sequences.db";
    const std::vector<std::string> columns = {"arg", "day", "security_code"};
    ASSERT_TRUE(save_records(path, "a_extra", batch_of(columns, {{"1", "d0", "A"}}), kSequenceKey, kCode));
    query(path,
          "CREATE TRIGGER refuse BEFORE INSERT ON a_extra WHEN NEW.security_code = 'C' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string layout = query(path, "PRAGMA table_info(a_extra)");

    std::vector<std::string> wider = columns;
    wider.insert(wider.end(), c.added.begin(), c.added.end());
    // Every cell is "2" or "3" except security_code, at index 2. It holds B in the row that would
    // pass and C in the row the trigger refuses.
    std::vector<std::string> b(wider.size(), "2"), refused(wider.size(), "3");
    b[2] = "B";
    refused[2] = "C";
    // The layout, rows and table list checked below must match their state before this call.
    const auto saved = save_records(path, "a_extra", batch_of(wider, {b, refused}), kSequenceKey, kCode);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error(), c.error) << c.what;
    EXPECT_EQ(query(path, "PRAGMA table_info(a_extra)"), layout) << c.what;
    EXPECT_EQ(query(path, "SELECT * FROM a_extra"), "1|d0|A\n") << c.what;
    EXPECT_EQ(query(path, "SELECT name FROM sqlite_master WHERE type = 'table'"), "a_extra\n") << c.what;
    ASSERT_TRUE(save_records(path, "a_extra", batch_of(columns, {{"2", "d0", "B"}}), kSequenceKey, kCode)) << c.what;
    EXPECT_EQ(query(path, "SELECT count(*) FROM a_extra"), "2\n") << c.what;
  }
}

// Rows that lack a key member or name one column twice (in two letter cases, which SQLite takes
// for one name) fail alike whether their table is new or stored before: with SQLite's own text
// for a new table, as the table's own failure, every time, and a stored table keeps its layout
// and rows.
TEST(RecordWriter, RowsWithoutTheKeyOrWithAColumnTwiceFailAsInANewTable) {
  struct Case {
    std::vector<std::string> columns;
    std::string text;
  };
  // The missing key member named is the first in key order, security_code before day, and DAY
  // counts as day.
  const Case cases[] = {
      {{"k", "v"}, "no such column: security_code"},
      {{"security_code", "v"}, "no such column: day"},
      {{"DAY", "v"}, "no such column: security_code"},
      {{"V", "day", "security_code", "v"}, "duplicate column name: v"},
      {{"DAY", "day", "security_code"}, "duplicate column name: day"},
      // SQLite names the duplicate before it looks for the key.
      {{"V", "k", "v"}, "duplicate column name: v"},
      {{"A", "B", "a", "b"}, "duplicate column name: a"},
  };
  for (const auto& c : cases) {
    for (const bool stored_before : {false, true}) {
      const std::string what = testing::PrintToString(c.columns) + (stored_before ? " stored table" : " new table");
      testsupport::TempDir dir;
      const auto path = dir / "client_sequences.db";
      RecordWriter writer(path, kCode);
      if (stored_before) {
        ASSERT_TRUE(writer.save("a_x", batch_of({"day", "security_code", "v"}, {{"d0", "A", "1"}}), kSequenceKey));
      }
      const std::string layout = query(path, "PRAGMA table_info(a_x)");
      const std::string rows = query(path, "SELECT * FROM a_x");
      // Two attempts show that a failure leaves nothing in the writer that changes the next
      // result.
      for (int attempt = 0; attempt < 2; ++attempt) {
        const auto saved =
            writer.save("a_x", batch_of(c.columns, {std::vector<std::string>(c.columns.size(), "x")}), kSequenceKey);
        ASSERT_FALSE(saved) << what;
        EXPECT_EQ(saved.error().text, c.text) << what;
        EXPECT_EQ(saved.error().code, SQLITE_ERROR) << what;
        EXPECT_TRUE(fails_table_only(saved.error())) << what;
        EXPECT_EQ(query(path, "PRAGMA table_info(a_x)"), layout) << what;
        EXPECT_EQ(query(path, "SELECT * FROM a_x"), rows) << what;
      }
      // For a new table the rows query failed too, so the failed saves created no table.
      EXPECT_EQ(rows, stored_before ? "d0|A|1\n" : "error: no such table: a_x") << what;
    }
  }
}

// A table is created in its batch's transaction: a batch that fails, here too wide for one
// statement, leaves no empty table behind, and the writer goes on with the next table.
TEST(RecordWriter, AFailedBatchLeavesNoTableItCreated) {
  testsupport::TempDir dir;
  const auto path = dir / "client_sequences.db";
  std::vector<std::string> wide = {"day", "security_code"};
  // Columns are added until there are 1000, more than one statement can bind.
  for (int i = 0; wide.size() < 1000; ++i) wide.push_back(fmt::format("m{:03d}", i));
  RecordWriter writer(path, kCode);
  const auto saved = writer.save("a_wide", batch_of(wide, {std::vector<std::string>(wide.size(), "x")}), kSequenceKey);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "too many SQL variables");
  EXPECT_TRUE(fails_table_only(saved.error()));
  // The table the batch created is gone along with it.
  EXPECT_EQ(query(path, "SELECT name FROM sqlite_master"), "");
  ASSERT_TRUE(writer.save("a_next", batch_of({"day", "security_code"}, {{"d", "A"}}), kSequenceKey));
  EXPECT_EQ(query(path, "SELECT name FROM sqlite_master WHERE type = 'table'"), "a_next\n");
  EXPECT_EQ(query(path, "SELECT * FROM a_next"), "d|A\n");
}

// Columns come from the first object's members in sorted order: a, k, z. A member only later rows
// have, such as late, gets no column, and a row lacking z stores the text NULL.
TEST(SaveRecords, OtherTablesTakeTheFirstRowsSortedMembers) {
  testsupport::TempDir dir;
  const auto path = dir / "client_sequences.db";
  // A name with a space and double quotes checks that the table name is quoted wherever it is
  // used.
  const std::string table = "odd \"name\"";
  const std::vector<json> rows = {json{{"z", 1}, {"a", "x"}, {"k", "1"}}, json{{"a", "y"}, {"k", "2"}, {"late", true}}};
  const std::string_view key[] = {"k"};
  ASSERT_TRUE(save_records(path, table, rows, key, kCode));
  EXPECT_EQ(query(path, "SELECT name FROM sqlite_master WHERE type = 'table'"), table + "\n");
  EXPECT_EQ(query(path, "SELECT * FROM \"odd \"\"name\"\"\" ORDER BY k"), "x|1|1\ny|2|NULL\n");
  // A sequence file table outside the signals_user_ prefix is such a table too.
  const std::string_view day_key[] = {"day"};
  // Its columns sort as b, day, so the row reads "2|d".
  ASSERT_TRUE(save_records(path, "extra", std::vector{json{{"day", "d"}, {"b", 2}}}, day_key, kCode));
  EXPECT_EQ(query(path, "SELECT * FROM extra"), "2|d\n");
}

TEST(SaveRecords, ElementsThatAreNotObjectsAreSkipped) {
  testsupport::TempDir dir;
  const auto path = dir / "client_lhb.db";
  // Numbers, strings, null and arrays carry no members; a batch of only these succeeds without
  // creating the file.
  const std::vector<json> none = {json(42), json("row"), json(nullptr), json::array({1})};
  ASSERT_TRUE(save_records(path, "data", none, kLhbKey, kCode));
  EXPECT_FALSE(std::filesystem::exists(path));

  std::vector<json> mixed = none;
  // The one object, placed among them, is the only row stored.
  mixed.insert(mixed.begin() + 2, lhb_row("7", "2025-12-10"));
  ASSERT_TRUE(save_records(path, "data", mixed, kLhbKey, kCode));
  EXPECT_EQ(query(path, "SELECT id FROM data"), "7\n");
}

// One writer serves a run's tables: a batch that fails leaves the others stored and the writer
// usable, and a file that could not be opened is tried again at the next batch.
TEST(RecordWriter, SavesEachTableInTurnAndOutlivesAFailedBatch) {
  testsupport::TempDir dir;
  const auto path = dir / "later" / "client_sequences.db";
  const auto batch = [](std::vector<std::string> codes) {
    RowBatch rows({"security_code", "day", "arg"});
    for (const auto& code : codes) rows.add_row(std::vector<std::string>{code, "2025-12-10", "1"});
    return rows;
  };
  RecordWriter writer(path, kCode);
  // An empty batch succeeds though the directory is missing, so it does not open the file.
  EXPECT_TRUE(writer.save("signals_user_7402", RowBatch({"security_code", "day", "arg"}), kSequenceKey));
  const auto unopened = writer.save("signals_user_7402", batch({"A"}), kSequenceKey);
  ASSERT_FALSE(unopened);
  // The writer does not create the directory; once it exists, the next save opens the file.
  EXPECT_EQ(unopened.error().text, "unable to open database file: " + path.string());

  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(writer.save("signals_user_7402", batch({"A", "B"}), kSequenceKey));
  query(path, "CREATE TRIGGER refuse BEFORE INSERT ON signals_user_7402 WHEN NEW.security_code = 'C' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // D is inserted before C is refused, and the rollback removes it, so the table ends with A, B
  // and F.
  const auto refused = writer.save("signals_user_7402", batch({"D", "C"}), kSequenceKey);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "refused");
  // A failure confined to one table leaves the writer able to save other tables and the same one
  // again.
  ASSERT_TRUE(writer.save("signals_user_7403", batch({"E"}), kSequenceKey));
  ASSERT_TRUE(writer.save("signals_user_7402", batch({"F"}), kSequenceKey));
  EXPECT_EQ(query(path, "SELECT security_code FROM signals_user_7402 ORDER BY 1"), "A\nB\nF\n");
  EXPECT_EQ(query(path, "SELECT security_code FROM signals_user_7403"), "E\n");
}

// A writer's failure carries SQLite's primary result code, which tells a table's own failure
// (the next table may be stored) from the file's (none can).
TEST(RecordWriter, AFailureSaysWhetherItIsTheTablesOrTheFiles) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> prepare;
    RowBatch batch;
    std::string text;
    int code;
    bool table_only;
  };
  // Two rows keyed (A, d) and (C, d); in one case a trigger refuses the C row.
  const auto key_rows = [] { return batch_of({"arg", "day", "security_code"}, {{"1", "d", "A"}, {"1", "d", "C"}}); };
  const auto keyed_elsewhere = [](const std::filesystem::path& path) {
    // Writes a file keyed with another identifier, which this writer then cannot read.
    ASSERT_TRUE(
        save_records(path, "a", batch_of({"day", "security_code"}, {{"d", "A"}}), kSequenceKey, "another_identifier"));
  };
  // Missing columns (SQLITE_ERROR) and refused rows (SQLITE_CONSTRAINT) concern the table only. A
  // file under another key (SQLITE_NOTADB) or a directory at the path (SQLITE_CANTOPEN) makes the
  // whole file unusable.
  const Case cases[] = {
      {"rows without the key's members", [](const auto&) {}, batch_of({"arg", "code"}, {{"1", "A"}}),
       "no such column: security_code", SQLITE_ERROR, true},
      {"a row refused by the table",
       [](const std::filesystem::path& path) {
         query(path,
               "CREATE TABLE t (arg TEXT, day TEXT, security_code TEXT, PRIMARY KEY (security_code, day));"
               "CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.security_code = 'C' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
       },
       key_rows(), "refused", SQLITE_CONSTRAINT, true},
      {"a file keyed with another identifier", keyed_elsewhere, key_rows(), "file is encrypted or is not a database",
       SQLITE_NOTADB, false},
      {"a directory in the file's place", [](const auto& path) { std::filesystem::create_directories(path); },
       key_rows(), "", SQLITE_CANTOPEN, false},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const auto path = dir / "client_sequences.db";
    c.prepare(path);
    RecordWriter writer(path, kCode);
    const auto saved = writer.save("t", c.batch, kSequenceKey);
    ASSERT_FALSE(saved) << c.what;
    // An empty expected text means the open failure, whose message ends with the path.
    EXPECT_EQ(saved.error().text, c.text.empty() ? "unable to open database file: " + path.string() : c.text) << c.what;
    EXPECT_EQ(saved.error().code, c.code) << c.what;
    EXPECT_EQ(fails_table_only(saved.error()), c.table_only) << c.what;
  }
}

TEST(SaveRecords, ALockHeldByAReaderIsWaitedForUpTo5Seconds) {
  testsupport::TempDir dir;
  const auto path = dir / "client_lhb.db";
  ASSERT_TRUE(save_records(path, "data", std::vector{lhb_row("1", "2025-12-09")}, kLhbKey, kCode));
  auto reader = open_encrypted_db(path, kCode);
  // BEGIN followed by a SELECT keeps a read lock on the file until COMMIT, which blocks the
  // writer.
  const auto hold_read_lock = [&] {
    ASSERT_EQ(sqlite3_exec(reader->get(), "BEGIN; SELECT count(*) FROM data;", nullptr, nullptr, nullptr), SQLITE_OK);
  };
  const auto release = [&] { sqlite3_exec(reader->get(), "COMMIT", nullptr, nullptr, nullptr); };
  using clock = std::chrono::steady_clock;

  hold_read_lock();
  auto start = clock::now();
  {
    // The lock is released after 500 ms, and the save waits and succeeds. The jthread joins at the
    // end of the block before the time is read; the 450 ms bound leaves room for timer slack.
    std::jthread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      release();
    });
    EXPECT_TRUE(save_records(path, "data", std::vector{lhb_row("2", "2025-12-10")}, kLhbKey, kCode));
  }
  EXPECT_GE(clock::now() - start, std::chrono::milliseconds(450));

  // Now the lock is held through the whole save, which gives up with "database is locked" after at
  // least 4900 ms and stores nothing.
  hold_read_lock();
  start = clock::now();
  const auto saved = save_records(path, "data", std::vector{lhb_row("3", "2025-12-11")}, kLhbKey, kCode);
  const auto waited = clock::now() - start;
  release();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_EQ(query(path, "SELECT id FROM data ORDER BY id"), "1\n2\n");
}

TEST(QuotedName, DoublesInnerQuotes) {
  EXPECT_EQ(quoted_name("data"), "\"data\"");
  // Each inner quote is doubled and the whole name wrapped in quotes, so a"b"" becomes "a""b""""".
  EXPECT_EQ(quoted_name("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// Rows of every size, many blocks' worth, one larger than a block: each reads back as added.
TEST(RowBatchBlocks, RowsReadBackAcrossBlocks) {
  // 40000 rows of a number and a run of one letter, i % 97 characters long; row 777 instead
  // carries 3 << 20 = 3145728 bytes.
  RowBatch batch({"a", "b"});
  std::vector<std::pair<std::string, std::string>> added;
  for (std::size_t i = 0; i < 40000; ++i) {
    std::string big = i == 777 ? std::string(3 << 20, 'x') : std::string(i % 97, static_cast<char>('a' + i % 26));
    added.emplace_back(std::to_string(i), std::move(big));
    const std::string cells[] = {added.back().first, added.back().second};
    batch.add_row(cells);
  }
  ASSERT_EQ(batch.size(), added.size());
  // More than 5 << 20 = 5242880 bytes in use shows the rows span many blocks.
  EXPECT_GT(batch.memory(), std::size_t{5} << 20);
  std::vector<std::string_view> cells(2);
  std::size_t offset = 0;
  for (const auto& [a, b] : added) {
    // read_row fills the views for the row at offset and returns where the next row starts,
    // beginning at 0; rows come back in the order they were added.
    offset = batch.read_row(offset, cells);
    ASSERT_EQ(cells[0], a);
    ASSERT_EQ(cells[1], b) << a;
  }
}

}  // namespace
}  // namespace quillet
