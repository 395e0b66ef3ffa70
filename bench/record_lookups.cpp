// The tray host's record lookups against a list database of 10^5 rows, written by the client's
// own store. Each lookup opens, keys, reads and closes its own connection through the run-time
// loaded library; its floor, measured in the same run, is the same statement through the linked
// library on a bare connection. The share of a lookup spent deriving the key is measured as a
// connection that is opened, keyed and made to read only its first page.
//
// Each figure is taken in rounds that alternate subject and floor, and printed as min/median/max
// of the per-round ratios: to the bare statement, and to the key-derivation cost (the yardstick
// of the lookups' goal).
//
// Usage: bench_record_lookups [runs per figure = 7] [list rows ... = 25000 100000]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "records/record_queries.h"
#include "store/database.h"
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
constexpr std::size_t kMaxStocks = 5000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::size_t stocks_for(std::size_t rows) { return std::clamp<std::size_t>(rows / 2, 1, kMaxStocks); }

std::string day_of(std::size_t i) { return fmt::format("2025-{:02d}-{:02d}", 1 + i / 28 % 12, 1 + i % 28); }

std::vector<json> list_rows(std::size_t n) {
  std::vector<json> rows;
  rows.reserve(n);
  const std::size_t stocks = stocks_for(n);
  for (std::size_t i = 0; i < n; ++i) {
    json row = {{"id", i},
                {"scode", fmt::format("{:06d}", i % stocks)},
                {"sname", fmt::format("股票{}", i % stocks)},
                {"stime", day_of(i / stocks)},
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

double timed(auto&& body) {
  const auto start = Clock::now();
  body();
  return seconds_since(start);
}

double median(std::size_t runs, auto&& body) {
  std::vector<double> times;
  for (std::size_t i = 0; i < runs; ++i) times.push_back(timed(body));
  std::sort(times.begin(), times.end());
  return times[runs / 2];
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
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

// Rounds alternating the lookup, its floor and the key derivation, so that a noisy moment
// weighs on all three alike.
void compare(std::string_view what, std::size_t runs, auto&& ours, auto&& floor, auto&& key_derivation) {
  std::vector<double> ours_s, to_floor, to_key;
  for (std::size_t r = 0; r < runs; ++r) {
    const double f = timed(floor);
    const double o = timed(ours);
    const double k = timed(key_derivation);
    ours_s.push_back(o);
    to_floor.push_back(o / f);
    to_key.push_back(o / k);
  }
  const Spread t = spread(ours_s), a = spread(to_floor), b = spread(to_key);
  fmt::print("{:<18} {:8.2f} ms median; to the same statement {:.2f}/{:.2f}/{:.2f}; to the key cost {:.2f}/{:.2f}/{:.2f} "
             "(min/median/max)\n",
             what, t.median * 1e3, a.min, a.median, a.max, b.min, b.median, b.max);
}

void run_size(std::size_t count, std::size_t runs) {
  testsupport::TempDir dir;
  const fs::path db = dir / "client_lhb.db";
  {
    const auto rows = list_rows(count);
    const auto start = Clock::now();
    require(bool(quillet::save_records(db, "data", rows, kKey, kCode)), "save");
    fmt::print("== {} list rows written in {:.2f} s, {:.1f} MB\n", count, seconds_since(start),
               double(fs::file_size(db)) / 1e6);
  }
  const std::size_t stocks = stocks_for(count);
  const std::string db_text = db.string();
  const std::string name = fmt::format("股票{}", (count - 1) % stocks);
  // A stock with an ordinary reason on the newest day, so that the first statement finds it.
  std::size_t row = count - 1;
  while (row > 0 && row % 3 == 0) --row;
  const std::string code = fmt::format("{:06d}", row % stocks);
  const std::string date = day_of((count - 1) / stocks);
  const std::string row_date = day_of(row / stocks);

  // Warm the page cache and load the library before anything is timed.
  require(query_latest_by_name(db_text, name, kCode).value_or(std::vector<ostrel::LhbRecord>{}).size() == 1,
          "lookup by name");
  require(query_by_code_and_date(db_text, code, row_date, kCode).value_or(std::vector<ostrel::LhbRecord>{}).size() == 1,
          "lookup by code and date");
  require(query_latest_date(db_text, kCode).value_or("") == date, "newest date");

  const auto key_derivation = [&] {
    sqlite3* bare = nullptr;
    sqlite3_open_v2(db.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    const std::string key = quillet::database_key(kCode);
    sqlite3_key(bare, key.data(), int(key.size()));
    require(sqlite3_exec(bare, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK,
            "keyed first page");
    sqlite3_close(bare);
  };
  const double pass_phrase = median(runs,
                                    [&] {
                                      for (int i = 0; i < 1000; ++i) (void)ostrel::derive_db_key(kCode);
                                    }) /
                             1000;
  fmt::print("open + key + first page: {:.2f} ms; pass phrase (SHA-256): {:.2f} us\n",
             median(runs, key_derivation) * 1e3, pass_phrase * 1e6);

  compare(
      "by name", runs, [&] { (void)query_latest_by_name(db_text, name, kCode); },
      [&] { bare_lookup(db, "SELECT * FROM data WHERE sname = ?1 ORDER BY stime DESC LIMIT 1", {name}); },
      key_derivation);
  compare(
      "by code and date", runs, [&] { (void)query_by_code_and_date(db_text, code, row_date, kCode); },
      [&] {
        bare_lookup(db,
                    "SELECT * FROM data WHERE scode = ?1 AND stime = ?2 AND sreason NOT LIKE '%连续%' AND "
                    "sreason NOT LIKE '严重%' LIMIT 1",
                    {code, row_date});
      },
      key_derivation);
  compare(
      "newest date", runs, [&] { (void)query_latest_date(db_text, kCode); },
      [&] { bare_lookup(db, "SELECT MAX(stime) FROM data WHERE stime >= '0' AND stime < ':'", {}); }, key_derivation);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t runs = argc > 1 ? std::max<std::size_t>(1, std::strtoul(argv[1], nullptr, 10)) : 7;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::max<std::size_t>(2, std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {25000, 100000};  // a year of lists, and four
  for (const std::size_t count : sizes) run_size(count, runs);
}
