// The settings page's synchronisation-log command (answered from a worker thread, so this is how
// long the page waits, not the window's loop): sync_log.ini read whole plus the newest list date
// from the encrypted database, at 10^4, 10^5 and 10^6 stored list rows. Its floor, measured in the
// same run in alternating rounds, is the same file read and the same newest-date statement
// through the linked library on a bare connection.
//
// Usage: bench_sync_log [runs per figure = 7] [largest row count = 1000000]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bare_insert.h"
#include "records/record_queries.h"
#include "rounds.h"
#include "scheduler/update_commands.h"
#include "store/database.h"
#include "store/records.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kCode = "0123456789abcdef_fedcba9876543210";
constexpr std::size_t kStocks = 5000;
constexpr std::size_t kBatch = 20000;

std::string day_of(std::size_t i) { return fmt::format("2025-{:02d}-{:02d}", 1 + i / 28 % 12, 1 + i % 28); }

void require(bool ok, std::string_view what) {
  if (!ok) {
    fmt::print(stderr, "{} failed\n", what);
    std::exit(1);
  }
}

// Rows [from, to) as the client stores them: every column text.
double append_rows(const fs::path& db, std::size_t from, std::size_t to) {
  double seconds = 0;
  for (std::size_t start = from; start < to; start += kBatch) {
    const std::size_t end = std::min(to, start + kBatch);
    std::vector<std::string> cells;
    cells.reserve((end - start) * quillet::LHB_COLUMNS.size());
    for (std::size_t i = start; i < end; ++i) {
      cells.push_back(std::to_string(i));
      cells.push_back(fmt::format("{:06d}", i % kStocks));
      cells.push_back(fmt::format("股票{}", i % kStocks));
      cells.push_back(day_of(i / kStocks));
      cells.push_back(i % 3 ? "日涨幅偏离值达到7%的前5只证券" : "连续三个交易日内涨幅偏离值累计达到20%");
      for (int seat = 0; seat < 10; ++seat) {
        cells.push_back("中信证券股份有限公司上海溧阳路证券营业部");
        cells.push_back(fmt::format("{}", 12345678.9 + double(i)));
        cells.push_back(std::to_string(i * 100));
      }
    }
    seconds += bench::bare_insert(db, kCode, "data", quillet::LHB_COLUMNS, "id", cells);
  }
  return seconds;
}

// The floor: the file read and the newest date on a bare read-only connection.
std::string bare_sync_log(const fs::path& log, const fs::path& db) {
  std::string text = testsupport::read_file(log);
  sqlite3* bare = nullptr;
  require(sqlite3_open_v2(db.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "bare open");
  const std::string key = quillet::database_key(kCode);
  sqlite3_key(bare, key.data(), int(key.size()));
  sqlite3_stmt* statement = nullptr;
  require(sqlite3_prepare_v2(bare, "SELECT MAX(stime) FROM data", -1, &statement, nullptr) == SQLITE_OK,
          "bare prepare");
  std::string date;
  if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
    date = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(bare);
  return "本地数据库最新日期: " + date.substr(0, 10) + "\n" + text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t runs = argc > 1 ? std::max<std::size_t>(1, std::strtoul(argv[1], nullptr, 10)) : 7;
  const std::size_t largest = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  testsupport::TempDir dir;
  const fs::path resources = dir / "resources";
  fs::create_directories(resources);
  const fs::path db = resources / "client_lhb.db";
  const fs::path log = resources / "sync_log.ini";
  std::string details;
  for (int i = 0; i < 14; ++i) details += fmt::format("龙虎榜数据---->获得到{}条记录。\n", i * 1000);
  testsupport::write_file(log,
                          "[2026-03-02 18:30:01] 数据同步成功至 2026-03-02\n[同步日志]\n上次同步时间 = 2026-03-02 "
                          "18:30:00\n同步状态 = 成功\n详情 = " +
                              details);

  ostrel::UpdateEnv env{};
  env.data_dir = resources;
  env.read_machine_code = [] { return platform::Result<std::string>(kCode); };
  env.query_latest_date = [&](const std::string& code) { return ostrel::query_latest_date(db.string(), code); };

  std::size_t stored = 0;
  for (std::size_t rows = 10000; rows <= largest; rows *= 10) {
    const double write = append_rows(db, stored, rows);
    stored = rows;
    fmt::print("{} list rows ({:.1f} MB), {:.2f} s to write\n", rows, double(fs::file_size(db)) / 1e6, write);
    const auto ours = ostrel::get_sync_log(env);  // warms the page cache and loads the library
    require(ours.has_value() && *ours == bare_sync_log(log, db), "the reply");
    const auto rounds =
        bench::interleaved(runs, [&] { (void)ostrel::get_sync_log(env); }, [&] { (void)bare_sync_log(log, db); });
    fmt::print("get_sync_log at {:>8} rows: median {:8.2f} ms (floor {:8.2f} ms), ratio {}\n", rows,
               rounds.subject_median() * 1e3, rounds.floor_median() * 1e3, rounds.ratios());
  }
}
