// The tray host's record lookups against a list database of 10^5 rows, written by the client's
// own store. Each lookup opens, keys, reads and closes its own connection through the run-time
// loaded library; its floor, measured in the same run, is the same statement through the linked
// library on a bare connection. The share of a lookup spent deriving the key is measured as a
// connection that is opened, keyed and made to read only its first page.
//
// Usage: bench_record_lookups [list rows = 100000] [runs per figure = 7]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database.h"
#include "records/record_queries.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using ostrel::query_by_code_and_date;
using ostrel::query_latest_by_name;
using ostrel::query_latest_date;

namespace {

const std::string kCode = "0123456789abcdef_fedcba9876543210";
constexpr std::string_view kKey[] = {"id"};
constexpr std::size_t kStocks = 5000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string day_of(std::size_t i) { return fmt::format("2025-{:02d}-{:02d}", 1 + i / 28 % 12, 1 + i % 28); }

std::vector<json> list_rows(std::size_t n) {
  std::vector<json> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    json row = {{"id", i},
                {"scode", fmt::format("{:06d}", i % kStocks)},
                {"sname", fmt::format("股票{}", i % kStocks)},
                {"stime", day_of(i / kStocks)},
                {"sreason", i % 3 ? "日涨幅偏离值达到7%的前5只证券" : "连续三个交易日内涨幅偏离值累计达到20%"}};
    for (const char side : {'b', 's'})
      for (int seat = 1; seat <= 5; ++seat) {
        row[fmt::format("{}{}name", side, seat)] = "中信证券股份有限公司上海溧阳路证券营业部";
        row[fmt::format("{}{}buy", side, seat)] = 12345678.9 + double(i);
        row[fmt::format("{}{}sell", side, seat)] = std::int64_t(i * 100);
      }
    rows.push_back(std::move(row));
  }
  return rows;
}

double median(std::size_t runs, auto&& timed) {
  std::vector<double> times;
  for (std::size_t i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    timed();
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[runs / 2];
}

void require(bool ok, std::string_view what) {
  if (!ok) {
    fmt::print(stderr, "{} failed\n", what);
    std::exit(1);
  }
}

// The same statement on a bare read-only connection of the linked library.
void bare_lookup(const fs::path& db_path, const char* sql, const std::vector<std::string>& texts) {
  sqlite3* db = nullptr;
  require(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "bare open");
  const std::string key = quillet::database_key(kCode);
  require(sqlite3_key(db, key.data(), int(key.size())) == SQLITE_OK, "bare key");
  sqlite3_stmt* statement = nullptr;
  require(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
  for (std::size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(statement, int(i + 1), texts[i].c_str(), -1, SQLITE_STATIC);
  require(sqlite3_step(statement) == SQLITE_ROW, "bare step");
  for (int column = 0; column < sqlite3_column_count(statement); ++column) (void)sqlite3_column_text(statement, column);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

void report(std::string_view what, double ours, double floor, double key_derivation) {
  fmt::print("{:<24} {:8.2f} lookups/s, {:8.2f} ms each (floor {:8.2f} ms), ratio {:.2f}; key derivation {:4.1f}%\n",
             what, 1 / ours, ours * 1e3, floor * 1e3, ours / floor, 100 * key_derivation / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::size_t runs = argc > 2 ? std::max<std::size_t>(1, std::strtoul(argv[2], nullptr, 10)) : 7;
  testsupport::TempDir dir;
  const fs::path db = dir / "client_lhb.db";
  {
    const auto rows = list_rows(count);
    const auto start = Clock::now();
    require(bool(quillet::save_records(db, "data", rows, kKey, kCode)), "save");
    fmt::print("{} list rows written in {:.2f} s, {:.1f} MB\n", count, seconds_since(start),
               double(fs::file_size(db)) / 1e6);
  }
  const std::string db_text = db.string();
  const std::string name = fmt::format("股票{}", kStocks - 1);
  // The last stock with an ordinary reason, so that the first statement finds it.
  const std::string code = fmt::format("{:06d}", kStocks - 2);
  const std::string date = day_of((count - 1) / kStocks);

  // Warm the page cache and load the library before anything is timed.
  require(query_latest_by_name(db_text, name, kCode).value_or(std::vector<ostrel::LhbRecord>{}).size() == 1,
          "lookup by name");
  require(query_by_code_and_date(db_text, code, date, kCode).value_or(std::vector<ostrel::LhbRecord>{}).size() == 1,
          "lookup by code and date");
  require(query_latest_date(db_text, kCode).value_or("") == date, "newest date");

  const double key_derivation = median(runs, [&] {
    sqlite3* bare = nullptr;
    sqlite3_open_v2(db.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    const std::string key = quillet::database_key(kCode);
    sqlite3_key(bare, key.data(), int(key.size()));
    require(sqlite3_exec(bare, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK,
            "keyed first page");
    sqlite3_close(bare);
  });
  const double pass_phrase = median(runs,
                                    [&] {
                                      for (int i = 0; i < 1000; ++i) (void)ostrel::derive_db_key(kCode);
                                    }) /
                             1000;
  fmt::print("open + key + first page: {:.2f} ms; pass phrase (SHA-256): {:.2f} us\n", key_derivation * 1e3,
             pass_phrase * 1e6);

  report(
      "by name", median(runs, [&] { (void)query_latest_by_name(db_text, name, kCode); }),
      median(runs, [&] { bare_lookup(db, "SELECT * FROM data WHERE sname = ?1 ORDER BY stime DESC LIMIT 1", {name}); }),
      key_derivation);
  report("by code and date", median(runs, [&] { (void)query_by_code_and_date(db_text, code, date, kCode); }),
         median(runs,
                [&] {
                  bare_lookup(db,
                              "SELECT * FROM data WHERE scode = ?1 AND stime = ?2 AND sreason NOT LIKE '%连续%' AND "
                              "sreason NOT LIKE '严重%' LIMIT 1",
                              {code, date});
                }),
         key_derivation);
  report("newest date", median(runs, [&] { (void)query_latest_date(db_text, kCode); }),
         median(runs, [&] { bare_lookup(db, "SELECT MAX(stime) FROM data WHERE stime >= '0' AND stime < ':'", {}); }),
         key_derivation);
}
