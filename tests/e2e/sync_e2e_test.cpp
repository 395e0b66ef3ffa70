/*
 * Runs the updater and the client against a test server started through `Installation`, or against
 * a raw server, then checks three things: sync_log.ini, read back by `sync_log`; the two SQLite
 * databases, read through `stored_rows`; and the signal files under the terminal folder.
 * `Installed` installs the client and by default a terminal folder, and `configure` writes the
 * identifier so a test can skip the updater. Tests that sync twice restart the server with a later
 * end day and expect the second run to fetch only what is newer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "installation.h"
#include "raw_http_server.h"
#include "store/config.h"
#include "store/database.h"
#include "stored_rows.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The identifier `configure` writes into config.ini. It is also handed to `stored_rows` along with
// each database query.
constexpr std::string_view kCode = "0123456789abcdef_fedcba9876543210";

// Six securities over five trading days up to Friday 2026-12-11, three list rows a day.
const std::vector<std::string> kSample = {"--sync-securities", "6", "--sync-days", "5",
                                          "--sync-list-rows",  "3", "--sync-end",  "2026-12-11"};

// `status` comes from the log's third line, and `details` holds every line from the fourth on.
struct SyncLog {
  std::string status;
  std::vector<std::string> details;
};

// Splits at each '\n' and drops any text after the last newline. The second line is not checked.
// If the header or the "详情 = " key is absent, the status becomes "unreadable: " plus the whole
// file, so a status check fails while showing the file.
SyncLog sync_log(const Installation& inst) {
  const std::string text = inst.read("sync_log.ini");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (lines.size() < 4 || lines[0] != "[同步日志]" || !lines[3].starts_with("详情 = "))
    return {"unreadable: " + text, {}};
  // Only the first detail line carries the key; for example, "详情 = Sending request..." becomes
  // "Sending request...".
  lines[3].erase(0, std::string_view("详情 = ").size());
  // The status is whatever follows the key on the third line; that line's prefix is cut by length
  // and not compared.
  return {lines[2].substr(std::string_view("同步状态 = ").size()), {lines.begin() + 3, lines.end()}};
}

// Rows come back as text, with fields joined by '|' and each row ending in a newline, as the
// expected strings below show.
std::string query(const fs::path& path, const std::string& code, const std::string& sql) {
  return quillet::testing::stored_rows(path, code, sql);
}

// Sorted, so index 0 names the same file in every run of a test.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An installation whose config.ini the updater wrote, with the client and a terminal folder.
struct Installed : Installation {
  // Stays empty until `configure` runs.
  std::string code;
  explicit Installed(bool terminal = true) {
    install_client(QUILLET_EXE);
    if (terminal) set_terminal();
  }
  // Writes config.ini as the updater would, so the client can run without one.
  void configure() {
    testsupport::write_file(resources() / "config.ini", "[AUTH]\nmachine_code = " + std::string(kCode) + "\n");
    code = kCode;
  }
};

TEST(SyncEndToEnd, FirstRunStoresEverythingAndTheNextOnlyWhatIsNewer) {
  Installed inst;
  inst.start_server(kSample);
  // The updater writes the identifier that `load_config` then reads back.
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  auto config = quillet::load_config(inst.resources());
  ASSERT_TRUE(config) << config.error();

  auto run = inst.run_client();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  SyncLog log = sync_log(inst);
  EXPECT_EQ(log.status, "成功");
  // Details 3 to 12 are the ten tables signals_user_7402 to 7411. Fifteen list rows are 5 days
  // times 3 rows, and 30 sequence rows are 6 securities times 5 days.
  ASSERT_EQ(log.details.size(), 14u);
  EXPECT_EQ(log.details[2], "龙虎榜数据---->获得到15条记录。");
  EXPECT_EQ(log.details[3], "序列 signals_user_7402->已获得 30 条记录");
  EXPECT_EQ(log.details[12], "序列 signals_user_7411->已获得 30 条记录");
  EXPECT_FALSE(inst.has("sync_error_log.txt"));

  const auto lhb = inst.resources() / "client_lhb.db";
  const auto sequences = inst.resources() / "client_sequences.db";
  EXPECT_EQ(query(lhb, config->machine_code, "SELECT count(*), min(stime), max(stime) FROM data"),
            "15|2026-12-07|2026-12-11\n");
  EXPECT_EQ(query(sequences, config->machine_code, "SELECT count(*), max(day) FROM signals_user_7405"),
            "30|2026-12-11\n");
  const auto dir = inst.signals() / "signals_user_7405";
  const auto files = names_in(dir);
  ASSERT_EQ(files.size(), 6u);
  // Each day adds 8 bytes to a security's file, so 5 days make 40 bytes.
  EXPECT_EQ(fs::file_size(dir / files[0]), 5u * 8);
  EXPECT_TRUE(fs::exists(inst.signals() / "datacfg.dat"));
  EXPECT_TRUE(fs::exists(inst.signals() / "signal_setup.marker"));

  // A day later the server holds one more trading day (Monday); only it is fetched.
  inst.start_server(
      {"--sync-securities", "6", "--sync-days", "6", "--sync-list-rows", "3", "--sync-end", "2026-12-14"});
  // Only Monday is new: 1 day times 3 list rows gives 3, and 6 securities times 1 day gives 6. The
  // totals become 18 and 36.
  run = inst.run_client();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  log = sync_log(inst);
  EXPECT_EQ(log.status, "成功");
  EXPECT_EQ(log.details[2], "龙虎榜数据---->获得到3条记录。");
  EXPECT_EQ(log.details[3], "序列 signals_user_7402->已获得 6 条记录");
  EXPECT_EQ(query(lhb, config->machine_code, "SELECT count(*), max(stime) FROM data"), "18|2026-12-14\n");
  EXPECT_EQ(query(sequences, config->machine_code, "SELECT count(*), max(day) FROM signals_user_7405"),
            "36|2026-12-14\n");
  EXPECT_EQ(fs::file_size(dir / files[0]), 6u * 8);
}

TEST(SyncEndToEnd, TheClientReadsTheIdentifierTheUpdaterWrote) {
  Installed inst;
  // The hand-written section header with spaces and a comment, and the stale identifier, are
  // replaced. The OVERLAY section has to survive after the QUEUE section the updater inserts.
  testsupport::write_file(inst.resources() / "config.ini",
                          "[ AUTH ] ; kept by hand\nmachine_code = stale\n[OVERLAY]\nanalysis=false\n");
  inst.start_server(kSample);
  ASSERT_EQ(inst.run_updater().exit_code, 0);
  const auto config = quillet::load_config(inst.resources());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(inst.read("config.ini"), "[AUTH]\nmachine_code = " + config->machine_code +
                                         "\n[QUEUE]\nqueue_time = 09:25:00\n[OVERLAY]\nanalysis=false\n");
  EXPECT_NE(config->machine_code, "stale");
}

TEST(SyncEndToEnd, RunsWithItsOutputPipesClosed) {
  Installed inst;
  inst.start_server(kSample);
  inst.configure();
  const auto run = inst.run_client(120, {.close_outputs = true});
  // A signal of 0 shows the process was not ended by a signal when it wrote to its closed outputs.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(sync_log(inst).status, "成功");
  EXPECT_FALSE(inst.has("sync_error_log.txt"));
}

TEST(SyncEndToEnd, FailuresAreLoggedAndExitWithZero) {
  struct Case {
    std::vector<std::string> server_args;
    std::vector<std::string> last_details;
  };
  // A 404 status; a server message; a success with null data; and data as an array, which fails to
  // decode. In each case the last detail is also what sync_error_log.txt records.
  const Case cases[] = {
      {{"--status", "404"}, {"Server returned error: 404 Not Found", "Server returned error: 404 Not Found"}},
      {{"--body", R"({"status":"OK","msg":"维护中","data":{}})"}, {"Server error: 维护中", "Server error: 维护中"}},
      {{"--body", R"({"status":"ok","data":null})"},
       {"✅ 服务器成功响应，开始处理数据...", "No data in server response."}},
      {{"--body", R"({"status":"ok","data":[]})"},
       {"Sending request to sync endpoint.", "Failed to parse response: error decoding response body"}},
  };
  for (const auto& c : cases) {
    Installed inst;
    inst.configure();
    auto args = kSample;
    args.insert(args.end(), c.server_args.begin(), c.server_args.end());
    inst.start_server(args);
    const auto run = inst.run_client();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const SyncLog log = sync_log(inst);
    EXPECT_EQ(log.status, "失败");
    ASSERT_GE(log.details.size(), 2u);
    EXPECT_THAT(std::vector(log.details.end() - 2, log.details.end()),
                ElementsAre(c.last_details[0], c.last_details[1]));
    EXPECT_THAT(inst.read("sync_error_log.txt"), HasSubstr("] ERROR: " + log.details.back() + "\n"));
    // No failing case may create the list database.
    EXPECT_FALSE(inst.has("client_lhb.db"));
  }
}

TEST(SyncEndToEnd, WithoutATerminalDirectoryOnlyTheListIsStored) {
  // Without a terminal folder, only the list is stored and the sequence database is never created.
  Installed inst(false);
  inst.configure();
  inst.start_server(kSample);
  ASSERT_EQ(inst.run_client().exit_code, 0);
  const SyncLog log = sync_log(inst);
  EXPECT_EQ(log.status, "成功");
  EXPECT_THAT(log.details, Contains("tdx_settings.ini not found or invalid. Skipping TDX data writing."));
  EXPECT_TRUE(inst.has("client_lhb.db"));
  EXPECT_FALSE(inst.has("client_sequences.db"));
}

TEST(SyncEndToEnd, AFileThatCannotBeWrittenFailsTheRunAfterItsTable) {
  Installed inst;
  inst.configure();
  // Three securities over two days, so the table holds three files of 16 bytes each.
  inst.start_server({"--sync-securities", "3", "--sync-days", "2", "--sync-end", "2026-12-11"});
  ASSERT_EQ(inst.run_client().exit_code, 0);
  ASSERT_EQ(sync_log(inst).status, "成功");
  const auto dir = inst.signals() / "signals_user_7402";
  const auto files = names_in(dir);
  ASSERT_EQ(files.size(), 3u);
  // The first security's file becomes a directory; the next day's data arrives.
  fs::remove(dir / files[0]);
  // A directory where the file stood, so appending the next day to it fails.
  fs::create_directory(dir / files[0]);
  const auto size_before = fs::file_size(dir / files[1]);
  inst.start_server({"--sync-securities", "3", "--sync-days", "3", "--sync-end", "2026-12-14"});
  ASSERT_EQ(inst.run_client().exit_code, 0);

  const SyncLog log = sync_log(inst);
  EXPECT_EQ(log.status, "失败");
  ASSERT_GE(log.details.size(), 2u);
  // The table's 3 new rows (3 securities times 1 day) were fetched before its write failed.
  EXPECT_EQ(log.details[log.details.size() - 2], "序列 signals_user_7402->已获得 3 条记录");
  EXPECT_THAT(log.details.back(), StartsWith("Failed to write TDX data for signals_user_7402: "));
  // The other files of the same table still gain their one 8-byte day, so the write continues past
  // the failing file.
  EXPECT_EQ(fs::file_size(dir / files[1]), size_before + 8);
  EXPECT_EQ(fs::file_size(dir / files[2]), size_before + 8);
  // The table's new day waits in the database until all its files were written.
  EXPECT_EQ(
      query(inst.resources() / "client_sequences.db", std::string(kCode), "SELECT max(day) FROM signals_user_7402"),
      "2026-12-11\n");
  // Later tables were neither stored nor written.
  EXPECT_EQ(
      query(inst.resources() / "client_sequences.db", std::string(kCode), "SELECT max(day) FROM signals_user_7403"),
      "2026-12-11\n");
}

// The first table holds a code that can never name a file: the run stores and writes every table
// and fails at its end; the next run asks from the stored days and succeeds.
TEST(SyncEndToEnd, ACodeThatCannotNameAFileStopsNoTable) {
  Installed inst;
  inst.configure();
  // The extra security adds "../evil" to table 7402 alongside the regular code 000001.
  inst.start_server({"--sync-securities", "1", "--sync-days", "1", "--sync-end", "2026-12-11",
                     "--sync-extra-security", "signals_user_7402=../evil"});
  ASSERT_EQ(inst.run_client().exit_code, 0);
  SyncLog log = sync_log(inst);
  EXPECT_EQ(log.status, "失败");
  ASSERT_GE(log.details.size(), 2u);
  // The last sequence detail is the last table, so the run went on past the bad code to the end.
  EXPECT_EQ(log.details[log.details.size() - 2], "序列 signals_user_7411->已获得 1 条记录");
  EXPECT_THAT(log.details.back(), StartsWith("Failed to write TDX data for signals_user_7402: "));
  EXPECT_THAT(log.details, Contains("序列 signals_user_7402->已获得 2 条记录"));
  const auto sequences = inst.resources() / "client_sequences.db";
  EXPECT_EQ(query(sequences, inst.code, "SELECT security_code, day FROM signals_user_7402 ORDER BY security_code"),
            "../evil|2026-12-11\n000001|2026-12-11\n");
  EXPECT_THAT(names_in(inst.signals() / "signals_user_7402"), ElementsAre("0_000001.dat"));
  for (const auto* table : {"signals_user_7403", "signals_user_7411"}) {
    EXPECT_EQ(query(sequences, inst.code, std::string("SELECT security_code, day FROM ") + table),
              "000001|2026-12-11\n")
        << table;
    EXPECT_THAT(names_in(inst.signals() / table), ElementsAre("0_000001.dat")) << table;
  }

  // Both codes' days are now stored, so nothing new is asked for and no "序列 " line appears.
  ASSERT_EQ(inst.run_client().exit_code, 0);
  log = sync_log(inst);
  EXPECT_EQ(log.status, "成功");
  EXPECT_THAT(log.details, Not(Contains(StartsWith("序列 "))));
  EXPECT_EQ(query(sequences, inst.code, "SELECT count(*) FROM signals_user_7402"), "2\n");
}

TEST(SyncEndToEnd, ASilentServerFailsAfterTheTimeOut) {
  Installed inst;
  inst.configure();
  inst.install_client(QUILLET_SHORT_TIMEOUT_EXE);
  // This server is constructed with no reply, and the short-timeout build of the client is used
  // against it.
  testsupport::RawHttpServer silent(std::nullopt);
  inst.set_server_address(silent.url());
  const auto start = std::chrono::steady_clock::now();
  const auto run = inst.run_client(60);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, 0);
  // The elapsed time is checked only from below, at 1.4 seconds.
  EXPECT_GE(waited, std::chrono::milliseconds(1400));
  EXPECT_THAT(sync_log(inst).details,
              ElementsAre("Sending request to sync endpoint.",
                          "Request failed: error sending request for url (" + silent.url() + "/sync_bulk)"));
  EXPECT_THAT(inst.read("sync_error_log.txt"),
              HasSubstr("] ERROR: Request failed: error sending request for url ([server_address]/sync_bulk)\n"));
}

}  // namespace
}  // namespace e2e
