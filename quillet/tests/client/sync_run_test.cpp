#include "client/sync_run.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "raw_http_server.h"
#include "server_address.h"
#include "store/database.h"
#include "stored_rows.h"
#include "test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kCode = "0123456789abcdef_fedcba9876543210";

std::string ok_reply(std::string_view data) {
  return testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"ok","data":)" + std::string(data) + "}");
}

// A data directory with config.ini and server_addr.dat, optionally a terminal folder.
struct DataDir {
  testsupport::TempDir dir;
  DataDir() { testsupport::write_file(dir / "config.ini", "[AUTH]\nmachine_code = " + std::string(kCode) + "\n"); }
  void point_at(const std::string& address) const { ASSERT_TRUE(brenlow::write_server_address(address, dir.path())); }
  fs::path terminal() const { return dir / "tdx"; }
  void set_terminal() const {
    std::string utf16 = "\xFF\xFE";
    for (const char c : "[Paths]\r\nTDX_Directory=" + terminal().string() + "\r\n") utf16 += {c, '\0'};
    testsupport::write_file(dir / "tdx_settings.ini", utf16);
    fs::create_directories(terminal() / "T0002" / "signals");
  }
  fs::path signals(std::string_view table) const { return terminal() / "T0002" / "signals" / table; }

  // Runs the client once against a server with this raw reply; the server's one request.
  std::string run(const std::string& reply) const {
    testsupport::RawHttpServer server(reply);
    point_at(server.url());
    client_main({.dir = dir.path(), .timeout = std::chrono::seconds(20)});
    return server.requests().empty() ? "" : server.requests().back();
  }

  // sync_log.ini's status and its detail lines.
  std::pair<std::string, std::vector<std::string>> log() const {
    const std::string text = testsupport::read_file(dir / "sync_log.ini");
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    if (lines.size() < 4 || !lines[3].starts_with("详情 = ")) return {"unreadable: " + text, {}};
    lines[3].erase(0, std::strlen("详情 = "));
    return {lines[2], {lines.begin() + 3, lines.end()}};
  }
  std::string error_log() const {
    return fs::exists(dir / "sync_error_log.txt") ? testsupport::read_file(dir / "sync_error_log.txt") : "";
  }
};

std::string query(const fs::path& path, const std::string& sql) { return testing::stored_rows(path, kCode, sql); }

std::string request_body_of(const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); }

TEST(SyncRun, OutcomesOfTheExchange) {
  const std::string sending = "Sending request to sync endpoint.";
  const std::string begun = "✅ 服务器成功响应，开始处理数据...";
  struct Case {
    std::string reply;
    std::vector<std::string> details;
    std::string error;  // the error log's message, empty after success
  };
  const Case cases[] = {
      {testsupport::RawHttpServer::reply_with("404 Not Found", R"({"status":"ok","data":{}})"),
       {sending, "Server returned error: 404 Not Found", "Server returned error: 404 Not Found"},
       "Server returned error: 404 Not Found"},
      {testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"OK","msg":"busy","data":{}})"),
       {sending, "Server error: busy", "Server error: busy"},
       "Server error: busy"},
      {testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"refused"})"),
       {sending, "Server error: Unknown error", "Server error: Unknown error"},
       "Server error: Unknown error"},
      {testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"ok","data":null})"),
       {sending, begun, "No data in server response."},
       "No data in server response."},
      {testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"ok","data":[]})"),
       {sending, "Failed to parse response: error decoding response body"},
       "Failed to parse response: error decoding response body"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\nConnection: close\r\n\r\n{",
       {sending, "Failed to parse response: request or response body error"},
       "Failed to parse response: request or response body error"},
      {ok_reply("{}"), {sending, begun, "Sync finished successfully."}, ""},
      {ok_reply(R"({"lhb":[]})"),
       {sending, begun, "龙虎榜数据----->获取到0条记录。", "Sync finished successfully."},
       ""},
      {ok_reply(R"({"lhb":{"id":1},"sequences":[]})"), {sending, begun, "Sync finished successfully."}, ""},
      {ok_reply(R"({"sequences":{"signals_user_7402":[{"security_code":"000001","day":"2025-12-10","arg":1}]}})"),
       {sending, begun, "tdx_settings.ini not found or invalid. Skipping TDX data writing.",
        "Sync finished successfully."},
       ""},
  };
  for (const auto& c : cases) {
    DataDir data;
    data.run(c.reply);
    const auto [status, details] = data.log();
    EXPECT_THAT(details, ElementsAreArray(c.details)) << c.reply;
    EXPECT_EQ(status, c.error.empty() ? "同步状态 = 成功" : "同步状态 = 失败") << c.reply;
    if (c.error.empty())
      EXPECT_EQ(data.error_log(), "") << c.reply;
    else
      EXPECT_TRUE(data.error_log().ends_with("] ERROR: " + c.error + "\n")) << data.error_log();
    EXPECT_FALSE(fs::exists(data.dir / "client_lhb.db")) << c.reply;
    EXPECT_FALSE(fs::exists(data.dir / "client_sequences.db")) << c.reply;
  }
}

TEST(SyncRun, ConfigurationAndConnectionFailures) {
  DataDir missing;
  fs::remove(missing.dir / "config.ini");
  client_main({.dir = missing.dir.path()});
  EXPECT_THAT(missing.log().second, ElementsAre("Configuration error: config.ini not found"));
  EXPECT_THAT(missing.error_log(), HasSubstr("] ERROR: Configuration error: config.ini not found\n"));

  // The address is masked in the error log only.
  DataDir refused;
  refused.point_at("http://127.0.0.1:1");
  client_main({.dir = refused.dir.path()});
  const std::string text = "Request failed: error sending request for url (http://127.0.0.1:1/sync_bulk)";
  EXPECT_THAT(refused.log().second, ElementsAre("Sending request to sync endpoint.", text));
  EXPECT_TRUE(refused.error_log().ends_with(
      "] ERROR: Request failed: error sending request for url ([server_address]/sync_bulk)\n"))
      << refused.error_log();
}

TEST(SyncRun, StoresRowsWritesFilesAndAsksForNewerNextTime) {
  DataDir data;
  data.set_terminal();
  const std::string first = data.run(ok_reply(R"({"lhb":[{"id":7,"scode":"600519","stime":"2025-12-10"},3],
      "sequences":{
        "signals_user_7411":[{"security_code":"600519","day":"2025-12-10","arg":1.5},
                             {"security_code":"600519","day":"2025-12-09","arg":2},
                             {"security_code":"000001","day":"2025-12-10","arg":1e39}],
        "signals_user_7402":[{"security_code":7,"day":"2025-12-08","arg":3}],
        "":[{"security_code":"000002","day":"2025-12-10","arg":1}],
        "../x":[{"security_code":"000002","day":"2025-12-10","arg":1}],
        "signals_user_7403":[]}})"));
  const std::string null_dates =
      R"({"machine_code":"0123456789abcdef_fedcba9876543210","resources":{"lhb":{"last_date":null},"sequences":{)"
      R"("signals_user_7402":{"last_date":null},"signals_user_7403":{"last_date":null},)"
      R"("signals_user_7404":{"last_date":null},"signals_user_7405":{"last_date":null},)"
      R"("signals_user_7406":{"last_date":null},"signals_user_7407":{"last_date":null},)"
      R"("signals_user_7408":{"last_date":null},"signals_user_7409":{"last_date":null},)"
      R"("signals_user_7410":{"last_date":null},"signals_user_7411":{"last_date":null}}}})";
  EXPECT_EQ(request_body_of(first), null_dates);
  EXPECT_THAT(data.log().second,
              ElementsAre("Sending request to sync endpoint.", "✅ 服务器成功响应，开始处理数据...",
                          "龙虎榜数据---->获得到2条记录。", "序列 signals_user_7402->已获得 1 条记录",
                          "序列 signals_user_7411->已获得 3 条记录", "Sync finished successfully."));
  EXPECT_EQ(query(data.dir / "client_lhb.db", "SELECT id, scode, stime, sreason FROM data"),
            "7|600519|2025-12-10|NULL\n");
  EXPECT_EQ(query(data.dir / "client_sequences.db", "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            "signals_user_7402\nsignals_user_7411\n");
  EXPECT_EQ(query(data.dir / "client_sequences.db", "SELECT * FROM signals_user_7411 ORDER BY security_code, day"),
            "000001|2025-12-10|1e39\n600519|2025-12-09|2\n600519|2025-12-10|1.5\n");
  // Days in date order; a value beyond the float range is infinity; a numeric code gives no file.
  EXPECT_EQ(testsupport::to_hex(testsupport::read_file(data.signals("signals_user_7411") / "1_600519.dat")),
            "4902350100000040"
            "4A0235010000C03F");
  EXPECT_EQ(testsupport::to_hex(testsupport::read_file(data.signals("signals_user_7411") / "0_000001.dat")),
            "4A0235010000807F");
  EXPECT_TRUE(fs::is_empty(data.signals("signals_user_7402")));
  // Neither the empty name nor a path became a file or table.
  EXPECT_FALSE(fs::exists(data.signals("") / "0_000002.dat"));
  EXPECT_FALSE(fs::exists(data.terminal() / "T0002" / "x"));

  const std::string second = data.run(ok_reply("{}"));
  EXPECT_THAT(request_body_of(second), HasSubstr(R"("lhb":{"last_date":"20251210"})"));
  EXPECT_THAT(request_body_of(second), HasSubstr(R"("signals_user_7411":{"last_date":"2025-12-10"})"));
  EXPECT_THAT(request_body_of(second), HasSubstr(R"("signals_user_7402":{"last_date":"2025-12-08"})"));
  EXPECT_THAT(request_body_of(second), HasSubstr(R"("signals_user_7403":{"last_date":null})"));
}

TEST(SyncRun, AFailedFileStopsTheRunAfterItsTableOnly) {
  DataDir data;
  data.set_terminal();
  data.run(ok_reply(R"({"sequences":{"signals_user_7410":[{"security_code":"1","day":"20251201","arg":1}]}})"));
  ASSERT_TRUE(fs::exists(data.signals("signals_user_7403")));
  // A directory where one security's file belongs.
  fs::create_directories(data.signals("signals_user_7403") / "0_000001.dat");

  // Codes that can never name a file, in an earlier table and in the failing one: the system's
  // failure still decides.
  data.run(ok_reply(R"({"sequences":{
      "signals_user_7402":[{"security_code":"a/b","day":"2025-12-10","arg":1},
                           {"security_code":"600519","day":"2025-12-10","arg":1}],
      "signals_user_7403":[{"security_code":"a/b","day":"2025-12-10","arg":1},
                           {"security_code":"000001","day":"2025-12-10","arg":1},
                           {"security_code":"600519","day":"2025-12-10","arg":1},
                           {"security_code":"300750","day":"2025-12-10","arg":1}],
      "signals_user_7404":[{"security_code":"600519","day":"2025-12-10","arg":1}]}})"));
  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 失败");
  // The first missing table of the sequence database is reported once.
  ASSERT_EQ(details.size(), 6u);
  EXPECT_EQ(details[0], "⚠️  序列数据库错误: no such table: signals_user_7411");
  EXPECT_EQ(details[3], "序列 signals_user_7402->已获得 2 条记录");
  EXPECT_EQ(details[4], "序列 signals_user_7403->已获得 4 条记录");
  EXPECT_EQ(details[5], "Failed to write TDX data for signals_user_7403: Is a directory (os error 21)");
  EXPECT_TRUE(data.error_log().ends_with(
      "] ERROR: Failed to write TDX data for signals_user_7403: Is a directory (os error 21)\n"))
      << data.error_log();
  // The earlier table was stored. The failing table's other securities were written; its rows
  // wait for a run that writes all its files, so the next run asks for them again; later tables
  // wait too.
  EXPECT_EQ(query(data.dir / "client_sequences.db", "SELECT count(*) FROM signals_user_7402"), "2\n");
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7402") / "1_600519.dat"));
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7403") / "1_600519.dat"));
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7403") / "0_300750.dat"));
  EXPECT_THAT(query(data.dir / "client_sequences.db", "SELECT count(*) FROM signals_user_7403"),
              HasSubstr("no such table"));
  EXPECT_THAT(query(data.dir / "client_sequences.db", "SELECT count(*) FROM signals_user_7404"),
              HasSubstr("no such table"));
  EXPECT_FALSE(fs::exists(data.signals("signals_user_7404") / "1_600519.dat"));
  const std::string written_before = testsupport::read_file(data.signals("signals_user_7403") / "1_600519.dat");

  fs::remove(data.signals("signals_user_7403") / "0_000001.dat");
  const std::string again = data.run(ok_reply(R"({"sequences":{
      "signals_user_7403":[{"security_code":"000001","day":"2025-12-10","arg":1},
                           {"security_code":"600519","day":"2025-12-10","arg":2}]}})"));
  EXPECT_THAT(request_body_of(again), HasSubstr(R"("signals_user_7402":{"last_date":"2025-12-10"})"));
  EXPECT_THAT(request_body_of(again), HasSubstr(R"("signals_user_7403":{"last_date":null})"));
  EXPECT_EQ(data.log().first, "同步状态 = 成功");
  EXPECT_EQ(query(data.dir / "client_sequences.db", "SELECT * FROM signals_user_7403 ORDER BY security_code"),
            "000001|2025-12-10|1\n600519|2025-12-10|2\n");
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7403") / "0_000001.dat"));
  // A day a file already holds is kept as it was.
  EXPECT_EQ(testsupport::read_file(data.signals("signals_user_7403") / "1_600519.dat"), written_before);
}

// A code that can never name a file fails the same way on every run that receives it: only its
// own file is left out. Every table is stored and written, and the run fails at its end with the
// first such code's table.
TEST(SyncRun, ACodeThatCannotNameAFileFailsTheRunAtItsEnd) {
  DataDir data;
  data.set_terminal();
  data.run(ok_reply(R"({"sequences":{
      "signals_user_7402":[{"security_code":"000001","day":"2025-12-10","arg":1},
                           {"security_code":"../evil","day":"2025-12-10","arg":2}],
      "signals_user_7403":[{"security_code":"600519","day":"2025-12-10","arg":3}],
      "signals_user_7404":[{"security_code":"a\\b","day":"2025-12-10","arg":4},
                           {"security_code":"300750","day":"2025-12-10","arg":4}]}})"));
  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 失败");
  ASSERT_GE(details.size(), 4u);
  EXPECT_THAT(std::vector(details.end() - 4, details.end()),
              ElementsAre("序列 signals_user_7402->已获得 2 条记录", "序列 signals_user_7403->已获得 1 条记录",
                          "序列 signals_user_7404->已获得 2 条记录",
                          StartsWith("Failed to write TDX data for signals_user_7402: invalid security code")));
  EXPECT_THAT(data.error_log(), StartsWith("["));
  EXPECT_THAT(data.error_log(), HasSubstr("] ERROR: Failed to write TDX data for signals_user_7402: invalid"));
  EXPECT_EQ(std::ranges::count(data.error_log(), '\n'), 1);
  EXPECT_EQ(query(data.dir / "client_sequences.db", "SELECT * FROM signals_user_7402 ORDER BY security_code"),
            "../evil|2025-12-10|2\n000001|2025-12-10|1\n");
  EXPECT_EQ(query(data.dir / "client_sequences.db", "SELECT * FROM signals_user_7403"), "600519|2025-12-10|3\n");
  EXPECT_EQ(query(data.dir / "client_sequences.db", "SELECT count(*) FROM signals_user_7404"), "2\n");
  // Every good code has its file; nothing was written for the bad ones, inside or outside.
  EXPECT_EQ(testsupport::to_hex(testsupport::read_file(data.signals("signals_user_7402") / "0_000001.dat")),
            "4A0235010000803F");
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7403") / "1_600519.dat"));
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7404") / "0_300750.dat"));
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data.terminal()))
    files += entry.is_regular_file() && entry.path().extension() == ".dat";
  EXPECT_EQ(files, 4u);  // datacfg.dat and the three above

  const std::string next = data.run(ok_reply(R"({"sequences":{}})"));
  for (const char* table : {"signals_user_7402", "signals_user_7403", "signals_user_7404"})
    EXPECT_THAT(request_body_of(next), HasSubstr("\"" + std::string(table) + R"(":{"last_date":"2025-12-10"})"));
  EXPECT_EQ(data.log().first, "同步状态 = 成功");
}

// A name longer than a directory's can be is skipped like any other name that cannot become a
// table's directory; it sorts before the sequence tables, which it must not hold back.
TEST(SyncRun, ATableNameTooLongForADirectoryIsSkipped) {
  DataDir data;
  data.set_terminal();
  const std::string longest(255, 'a'), too_long(256, 'a');
  data.run(ok_reply(R"({"sequences":{")" + too_long + R"(":[{"security_code":"000001","day":"2025-12-10","arg":1}],
      ")" + longest + R"(":[{"security_code":"000001","day":"2025-12-10","arg":2}],
      "signals_user_7402":[{"security_code":"000001","day":"2025-12-10","arg":3}]}})"));
  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 成功");
  EXPECT_THAT(details, ::testing::Not(::testing::Contains(HasSubstr(too_long))));
  EXPECT_EQ(query(data.dir / "client_sequences.db",
                  "SELECT length(name) FROM sqlite_master WHERE type='table' ORDER BY name"),
            "255\n17\n");
  EXPECT_TRUE(fs::exists(data.signals(longest) / "0_000001.dat"));
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7402") / "0_000001.dat"));
}

// A run stores and writes a hundred tables of other names at most, the first in byte order; the
// ten sequences are never held back by them, wherever their names sort.
TEST(SyncRun, ARunKeepsAHundredTablesOfOtherNamesAtMost) {
  DataDir data;
  data.set_terminal();
  const std::string row = R"([{"security_code":"000001","day":"2025-12-10","arg":1}])";
  std::string sequences = R"({"signals_user_7402":)" + row + R"(,"zz":)" + row;
  for (int i = 0; i < 104; ++i) sequences += fmt::format(R"(,"a{:03d}":{})", i, row);
  sequences += "}";
  data.run(ok_reply(R"({"sequences":)" + sequences + "}"));

  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 成功");
  EXPECT_THAT(details, ::testing::Contains("序列 a099->已获得 1 条记录"));
  EXPECT_THAT(details, ::testing::Contains("序列 signals_user_7402->已获得 1 条记录"));
  for (const std::string skipped : {"a100", "a103", "zz"}) {
    EXPECT_THAT(details, ::testing::Not(::testing::Contains(HasSubstr(" " + skipped + "->")))) << skipped;
    EXPECT_FALSE(fs::exists(data.signals(skipped))) << skipped;
  }
  const fs::path db = data.dir / "client_sequences.db";
  EXPECT_EQ(query(db, "SELECT count(*), min(name), max(name) FROM sqlite_master WHERE type = 'table'"),
            "101|a000|signals_user_7402\n");
  EXPECT_EQ(query(db, "SELECT * FROM signals_user_7402"), "000001|2025-12-10|1\n");
  EXPECT_TRUE(fs::exists(data.signals("a099") / "0_000001.dat"));
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7402") / "0_000001.dat"));
}

// Rows of a table without a fixed layout take the first row's columns, even none at all: the
// table then fails to save with its own text, and the run ends as a failure, not a crash.
TEST(SyncRun, RowsOfAnyShapeMatchTheirColumns) {
  DataDir data;
  data.set_terminal();
  data.run(ok_reply(R"({"sequences":{"odd":[{},{"security_code":"1","day":"20251210","arg":1}],
      "signals_user_7402":[{"security_code":"000001","day":"2025-12-10","arg":1}]}})"));
  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 失败");
  ASSERT_FALSE(details.empty());
  EXPECT_THAT(details.back(), StartsWith("保存序列数据 odd 失败: "));
  EXPECT_THAT(data.error_log(), HasSubstr("] ERROR: 保存序列数据 odd 失败: "));

  // A first row with other members than the later ones: the later ones' members are not kept.
  DataDir other;
  other.set_terminal();
  other.run(ok_reply(R"({"sequences":{"odd":[{"security_code":"1","day":"d1","z":1},
      {"security_code":"1","day":"d2","arg":5,"y":3}]}})"));
  EXPECT_EQ(other.log().first, "同步状态 = 成功");
  EXPECT_EQ(query(other.dir / "client_sequences.db", "SELECT * FROM odd ORDER BY day"), "d1|1|1\nd2|1|NULL\n");
}

// A table whose rows cannot be stored (here without the key's members) fails alone: its failure
// stands in its place among the lines, every other table is stored and written, and the run fails
// at its end with the first failure in table order, a refused code's or a table's.
TEST(SyncRun, ATableThatCannotBeStoredFailsOnlyItself) {
  DataDir data;
  data.set_terminal();
  const fs::path db = data.dir / "client_sequences.db";
  const std::string no_key = "保存序列数据 a_nokey 失败: no such column: security_code";
  const std::string no_key_later = "保存序列数据 t_nokey 失败: no such column: security_code";
  data.run(ok_reply(R"({"sequences":{
      "a_nokey":[{"code":"000001","date":"2025-12-10","arg":1}],
      "signals_user_7402":[{"security_code":"000001","day":"2025-12-10","arg":3},
                           {"security_code":"../evil","day":"2025-12-10","arg":3}],
      "signals_user_7403":[{"security_code":"600519","day":"2025-12-10","arg":4}],
      "t_nokey":[{"arg":1}]}})"));
  auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 失败");
  ASSERT_GE(details.size(), 5u);
  EXPECT_THAT(std::vector(details.end() - 5, details.end()),
              ElementsAre(no_key, "序列 signals_user_7402->已获得 2 条记录", "序列 signals_user_7403->已获得 1 条记录",
                          no_key_later, no_key));
  EXPECT_TRUE(data.error_log().ends_with("] ERROR: " + no_key + "\n")) << data.error_log();
  EXPECT_EQ(std::ranges::count(data.error_log(), '\n'), 1);
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "signals_user_7402\nsignals_user_7403\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM signals_user_7402"), "2\n");
  EXPECT_EQ(query(db, "SELECT * FROM signals_user_7403"), "600519|2025-12-10|4\n");
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7402") / "0_000001.dat"));
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7403") / "1_600519.dat"));

  // A refused code in an earlier table than the one that cannot be stored is the run's failure.
  data.run(ok_reply(R"({"sequences":{
      "signals_user_7404":[{"security_code":"a/b","day":"2025-12-11","arg":1},
                           {"security_code":"300750","day":"2025-12-11","arg":2}],
      "t_nokey":[{"arg":1}],
      "signals_user_7405":[{"security_code":"300750","day":"2025-12-11","arg":5}]}})"));
  std::tie(status, details) = data.log();
  EXPECT_EQ(status, "同步状态 = 失败");
  ASSERT_GE(details.size(), 4u);
  EXPECT_THAT(std::vector(details.end() - 4, details.end()),
              ElementsAre("序列 signals_user_7404->已获得 2 条记录", "序列 signals_user_7405->已获得 1 条记录",
                          no_key_later, StartsWith("Failed to write TDX data for signals_user_7404: invalid")));
  EXPECT_EQ(query(db, "SELECT * FROM signals_user_7405"), "300750|2025-12-11|5\n");
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7405") / "0_300750.dat"));
}

// The ten sequences, one row each: code and day as given, arg 1.
std::string ten_sequences(std::string_view code, std::string_view day) {
  std::string out;
  for (int table = 7402; table <= 7411; ++table)
    out += fmt::format(R"(,"signals_user_{}":[{{"security_code":"{}","day":"{}","arg":1}}])", table, code, day);
  return out;
}

// Expects the run's last lines: `failed` in the place of the table that failed (the first table,
// by name), each of the ten sequences stored after it, and `failed` again as the run's failure;
// and each sequence's row stored and its file written.
void expect_failed_before_ten_sequences(const DataDir& data, const std::string& failed, std::string_view code,
                                        std::string_view day) {
  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 失败");
  std::vector<std::string> expected = {failed};
  for (int table = 7402; table <= 7411; ++table)
    expected.push_back(fmt::format("序列 signals_user_{}->已获得 1 条记录", table));
  expected.push_back(failed);
  ASSERT_GE(details.size(), expected.size());
  EXPECT_THAT(std::vector(details.end() - std::ptrdiff_t(expected.size()), details.end()), ElementsAreArray(expected));
  EXPECT_TRUE(data.error_log().ends_with("] ERROR: " + failed + "\n")) << data.error_log();
  for (int table = 7402; table <= 7411; ++table) {
    const std::string name = fmt::format("signals_user_{}", table);
    EXPECT_EQ(query(data.dir / "client_sequences.db",
                    fmt::format("SELECT * FROM {} WHERE security_code = '{}'", name, code)),
              fmt::format("{}|{}|1\n", code, day))
        << name;
    EXPECT_TRUE(fs::exists(data.signals(name) / fmt::format("0_{}.dat", code))) << name;
  }
}

// A table stored before refuses rows that lack its key, or that name one column twice in two
// letter cases, as a new table does, on every run that brings them: its failure stands in its
// place, it keeps the rows it had and gains neither rows nor columns, and the ten sequences after
// it are stored and written.
TEST(SyncRun, AStoredTableRefusesRowsWithoutItsKeyOrWithAColumnTwice) {
  DataDir data;
  data.set_terminal();
  const fs::path db = data.dir / "client_sequences.db";
  data.run(ok_reply(R"({"sequences":{"a_x":[{"security_code":"000001","day":"2025-12-09","v":"a"}]}})"));
  ASSERT_EQ(data.log().first, "同步状态 = 成功");
  const std::string layout = query(db, "PRAGMA table_info(a_x)");
  ASSERT_EQ(query(db, "SELECT * FROM a_x"), "2025-12-09|000001|a\n");

  struct Case {
    std::string rows;
    std::string error;
  };
  const Case cases[] = {
      {R"([{"k":"1","v":"x"}])", "no such column: security_code"},
      {R"([{"security_code":"000002","day":"2025-12-10","v":"y","V":"z"}])", "duplicate column name: v"},
  };
  int day = 10;
  for (const auto& c : cases) {
    for (int again = 0; again < 2; ++again, ++day) {
      const std::string code = fmt::format("3000{}", day), date = fmt::format("2025-12-{}", day);
      data.run(ok_reply(R"({"sequences":{"a_x":)" + c.rows + ten_sequences(code, date) + "}}"));
      SCOPED_TRACE(c.rows + (again ? " again" : ""));
      expect_failed_before_ten_sequences(data, "保存序列数据 a_x 失败: " + c.error, code, date);
      EXPECT_EQ(query(db, "SELECT * FROM a_x"), "2025-12-09|000001|a\n");
      EXPECT_EQ(query(db, "PRAGMA table_info(a_x)"), layout);
    }
  }
  // Its files are written before its rows are stored: the row with a code and a day has its
  // day (2025-12-10, no arg) in its file, once.
  EXPECT_EQ(testsupport::to_hex(testsupport::read_file(data.signals("a_x") / "0_000002.dat")), "4A02350100000000");
}

// A new table that cannot be stored leaves no table behind, whatever fails: the key, a column
// named twice, or more members than one statement can bind.
TEST(SyncRun, ANewTableThatCannotBeStoredLeavesNoTable) {
  std::string wide = R"({"security_code":"000001","day":"2025-12-10")";
  for (int i = 0; i < 998; ++i) wide += fmt::format(R"(,"m{:03d}":"x")", i);
  wide += "}";
  struct Case {
    std::string rows;
    std::string error;
  };
  const Case cases[] = {
      {R"([{"k":"1","v":"x"}])", "no such column: security_code"},
      {R"([{"security_code":"000002","day":"2025-12-10","v":"y","V":"z"}])", "duplicate column name: v"},
      {"[" + wide + "]", "too many SQL variables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    DataDir data;
    data.set_terminal();
    data.run(ok_reply(R"({"sequences":{"a_x":)" + c.rows + ten_sequences("300750", "2025-12-10") + "}}"));
    expect_failed_before_ten_sequences(data, "保存序列数据 a_x 失败: " + c.error, "300750", "2025-12-10");
    EXPECT_EQ(query(data.dir / "client_sequences.db",
                    "SELECT count(*), min(name), max(name) FROM sqlite_master WHERE type = 'table'"),
              "10|signals_user_7402|signals_user_7411\n");
  }
}

// A table of another name takes a member its stored table lacks as a new column, in which the
// rows stored before have no value.
TEST(SyncRun, ANewMemberOfATableOfAnotherNameBecomesAColumn) {
  DataDir data;
  data.set_terminal();
  data.run(ok_reply(R"({"sequences":{"a_extra":[{"security_code":"000001","day":"2025-12-09","arg":1}]}})"));
  ASSERT_EQ(data.log().first, "同步状态 = 成功");
  data.run(ok_reply(R"({"sequences":{
      "a_extra":[{"security_code":"000001","day":"2025-12-10","arg":2,"w":"x"},
                 {"security_code":"600519","day":"2025-12-10","arg":3,"w":7}],
      "signals_user_7402":[{"security_code":"000001","day":"2025-12-10","arg":4}]}})"));
  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 成功");
  ASSERT_GE(details.size(), 3u);
  EXPECT_THAT(std::vector(details.end() - 3, details.end()),
              ElementsAre("序列 a_extra->已获得 2 条记录", "序列 signals_user_7402->已获得 1 条记录",
                          "Sync finished successfully."));
  EXPECT_EQ(data.error_log(), "");
  const fs::path db = data.dir / "client_sequences.db";
  EXPECT_EQ(query(db, "SELECT security_code, day, arg, w FROM a_extra ORDER BY day, security_code"),
            "000001|2025-12-09|1|<null>\n000001|2025-12-10|2|x\n600519|2025-12-10|3|7\n");
  EXPECT_EQ(query(db, "SELECT * FROM signals_user_7402"), "000001|2025-12-10|4\n");
  EXPECT_EQ(testsupport::to_hex(testsupport::read_file(data.signals("a_extra") / "0_000001.dat")),
            "490235010000803F"  // the first run's day, kept
            "4A02350100000040");
  EXPECT_TRUE(fs::exists(data.signals("a_extra") / "1_600519.dat"));
  EXPECT_TRUE(fs::exists(data.signals("signals_user_7402") / "0_000001.dat"));
}

// A failure of the database file itself stops the run at the table where it shows: no later
// table is written, and the failure is not a line of its own among the tables'.
TEST(SyncRun, AFailureOfTheDatabaseItselfStopsTheRun) {
  DataDir data;
  data.set_terminal();
  fs::create_directories(data.dir / "client_sequences.db");
  data.run(ok_reply(R"({"sequences":{
      "a_first":[{"security_code":"000001","day":"2025-12-10","arg":1}],
      "signals_user_7402":[{"security_code":"000001","day":"2025-12-10","arg":2}]}})"));
  const auto [status, details] = data.log();
  EXPECT_EQ(status, "同步状态 = 失败");
  const std::string failed =
      "保存序列数据 a_first 失败: unable to open database file: " + (data.dir / "client_sequences.db").string();
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details.back(), failed);
  EXPECT_EQ(std::ranges::count(details, failed), 1);
  EXPECT_THAT(details, ::testing::Not(::testing::Contains(HasSubstr("signals_user_7402"))));
  EXPECT_TRUE(data.error_log().ends_with("] ERROR: " + failed + "\n")) << data.error_log();
  EXPECT_FALSE(fs::exists(data.signals("signals_user_7402") / "0_000001.dat"));
}

// In the working directory the database is named as the run names it, without "./".
TEST(SyncRun, TextsNameTheDatabaseByItsBareName) {
  DataDir data;
  fs::create_directories(data.dir / "client_lhb.db" / "x");
  testsupport::RawHttpServer server(ok_reply(R"({"lhb":[{"id":1,"stime":"2025-12-10"}]})"));
  data.point_at(server.url());
  const fs::path before = fs::current_path();
  fs::current_path(data.dir.path());
  client_main({.dir = ".", .timeout = std::chrono::seconds(20)});
  fs::current_path(before);
  const auto details = data.log().second;
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details[0], "⚠️  LHB 数据库错误: unable to open database file: client_lhb.db");
  EXPECT_THAT(details.back(), HasSubstr("unable to open database file: client_lhb.db"));
  EXPECT_THAT(details.back(), ::testing::Not(HasSubstr("./")));
}

TEST(SyncRun, UnreadableDatabaseIsMovedAsideAndTheListAskedForAgain) {
  DataDir data;
  testsupport::write_file(data.dir / "client_lhb.db", std::string(4096, 'x'));
  const std::string request = data.run(ok_reply(R"({"lhb":[{"id":1,"stime":"2025-12-10"}]})"));
  EXPECT_THAT(request_body_of(request), HasSubstr(R"("lhb":{"last_date":null})"));
  const auto details = data.log().second;
  ASSERT_GE(details.size(), 3u);
  EXPECT_THAT(details[0], StartsWith("⚠️  LHB 数据库错误: "));
  EXPECT_EQ(details[1], "尝试重建 client_lhb.db 数据库...");
  EXPECT_THAT(details[2], StartsWith("已备份损坏的数据库到: client_lhb.db.corrupted."));
  EXPECT_EQ(query(data.dir / "client_lhb.db", "SELECT id, stime FROM data"), "1|2025-12-10\n");
}

}  // namespace
}  // namespace quillet
