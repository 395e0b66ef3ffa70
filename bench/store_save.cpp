// Saving a first synchronisation's rows into new encrypted databases, and reading the newest
// stored day as the history grows. Each figure is compared with a floor measured in the same run
// on the same library and key: the same values bound as ready texts through one bare prepared
// statement in one transaction, and a bare MAX query on a freshly keyed connection.
//
// Each figure is taken in rounds that alternate subject and floor, its ratios printed as
// min/median/max.
//
// A run's sequence tables go through one writer; a reply of many one-row tables is timed against
// the same tables created and filled, each in its own transaction, on one bare connection.
//
// A batch that brings a stored table of another name many new members with long names (900 of
// 10 KB) is timed against a bare table created with all those columns at once and given the same
// rows: adding the columns one by one would cost their number times the table's definition.
//
// Usage: bench_store_save [sequence rows = 100000] [list rows = 10000] [rounds = 3] [small tables = 300]
//        (the full size of a first synchronisation: bench_store_save 1000000 100000)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bare_insert.h"
#include "rounds.h"
#include "store/database.h"
#include "store/records.h"
#include "store/stored_text.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr std::string_view kCode = "0123456789abcdef_fedcba9876543210";
constexpr std::string_view kLhbKey[] = {"id"};
constexpr std::string_view kSequenceKey[] = {"security_code", "day"};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string day_of(std::size_t i) {
  return fmt::format("{:04d}-{:02d}-{:02d}", 2000 + i / 372, 1 + i / 31 % 12, 1 + i % 31);
}

std::vector<json> sequence_rows(std::size_t n) {
  std::vector<json> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back({{"security_code", fmt::format("{:06d}", i % 5000)},
                    {"day", day_of(i / 5000)},
                    {"arg", 0.25 * double(i % 977)}});
  return rows;
}

std::vector<json> lhb_rows(std::size_t n) {
  std::vector<json> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    json row = {{"id", i},
                {"scode", fmt::format("{:06d}", i % 5000)},
                {"sname", "浦发银行"},
                {"stime", day_of(i / 60)},
                {"sreason", "日涨幅偏离值达到7%的前5只证券"}};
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

// The rows' stored texts, one row after another.
template <std::size_t N>
std::vector<std::string> texts_of(const std::vector<json>& rows, const std::array<std::string_view, N>& columns) {
  std::vector<std::string> cells;
  cells.reserve(rows.size() * N);
  for (const auto& row : rows)
    for (const auto column : columns) cells.push_back(quillet::record_value_text(row, column));
  return cells;
}

double save(const fs::path& path, std::string_view table, const std::vector<json>& rows,
            std::span<const std::string_view> keys) {
  const auto start = Clock::now();
  if (auto saved = quillet::save_records(path, table, rows, keys, kCode); !saved) {
    fmt::print(stderr, "save failed: {}\n", saved.error());
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t sequence_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::size_t lhb_count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const std::size_t rounds = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 3;
  const std::size_t small_tables = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 300;
  testsupport::TempDir dir;

  const auto sequences = sequence_rows(sequence_count);
  const auto lhb = lhb_rows(lhb_count);
  const auto sequence_texts = texts_of(sequences, quillet::SEQUENCE_COLUMNS);
  const auto lhb_texts = texts_of(lhb, quillet::LHB_COLUMNS);

  // Each round saves into new databases.
  std::size_t round = 0;
  const auto saves = bench::interleaved(
      rounds,
      [&] {
        ++round;
        const fs::path ours = dir / fmt::format("ours_{}", round);
        fs::create_directories(ours);
        (void)save(ours / "client_sequences.db", "signals_user_7402", sequences, kSequenceKey);
        (void)save(ours / "client_lhb.db", "data", lhb, kLhbKey);
      },
      [&] {
        const fs::path floor = dir / fmt::format("floor_{}", round);
        fs::create_directories(floor);
        bench::bare_insert(floor / "sequences.db", kCode, "signals_user_7402", quillet::SEQUENCE_COLUMNS,
                           "security_code, day", sequence_texts);
        bench::bare_insert(floor / "lhb.db", kCode, "data", quillet::LHB_COLUMNS, "id", lhb_texts);
      });
  fmt::print("save {} sequence rows + {} list rows into new databases: median {:.3f} s (floor {:.3f} s), ratio {}\n",
             sequence_count, lhb_count, saves.subject_median(), saves.floor_median(), saves.ratios());

  // read_max_value against the size of the stored history.
  for (std::size_t history = 1000; history <= sequence_count; history *= 10) {
    const auto path = dir / fmt::format("history_{}.db", history);
    const std::vector<json> rows(sequences.begin(), sequences.begin() + std::ptrdiff_t(history));
    save(path, "signals_user_7402", rows, kSequenceKey);
    const auto reads = bench::interleaved(
        std::max<std::size_t>(rounds, 5),
        [&] { (void)quillet::read_max_value(path, "signals_user_7402", "day", kCode); },
        [&] {
          auto db = quillet::open_encrypted_db(path, kCode);
          sqlite3_stmt* max = nullptr;
          bench::check(sqlite3_prepare_v2(db->get(), "SELECT MAX(day) FROM signals_user_7402", -1, &max, nullptr),
                       db->get());
          bench::check(sqlite3_step(max), db->get());
          sqlite3_finalize(max);
        });
    fmt::print("read_max_value over {:>8} rows: median {:8.2f} ms (floor {:8.2f} ms), ratio {}\n", history,
               reads.subject_median() * 1e3, reads.floor_median() * 1e3, reads.ratios());
  }

  // Many tables of one row each, as a reply may hold: the writer pays the key once per file.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < small_tables; ++i) names.push_back(fmt::format("t{:06d}", i));
  const std::vector<json> one_row = {sequences.front()};
  const std::vector<std::string> one_row_texts(sequence_texts.begin(), sequence_texts.begin() + 3);
  quillet::RowBatch batch(std::vector<std::string>(quillet::SEQUENCE_COLUMNS.begin(), quillet::SEQUENCE_COLUMNS.end()));
  batch.add_row(one_row_texts);
  round = 0;
  const auto tables = bench::interleaved(
      rounds,
      [&] {
        ++round;
        quillet::RecordWriter writer(dir / fmt::format("tables_{}.db", round), kCode);
        for (const auto& name : names)
          if (auto saved = writer.save(name, batch, kSequenceKey); !saved) {
            fmt::print(stderr, "save failed: {}\n", saved.error().text);
            std::exit(1);
          }
      },
      [&] {
        auto db = bench::bare_open(dir / fmt::format("tables_floor_{}.db", round), kCode);
        for (const auto& name : names)
          bench::bare_insert_into(db.get(), name, quillet::SEQUENCE_COLUMNS, "security_code, day", one_row_texts);
      });
  fmt::print("save {} tables of one row through one writer: {:.3f} ms a table (floor {:.3f} ms), ratio {}\n",
             small_tables, tables.subject_median() * 1e3 / double(small_tables),
             tables.floor_median() * 1e3 / double(small_tables), tables.ratios());
  // For comparison only: each table through save_records, which opens and keys the file anew.
  const std::size_t reopened = std::min<std::size_t>(small_tables, 30);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < reopened; ++i) (void)save(dir / "reopened.db", names[i], one_row, kSequenceKey);
  fmt::print("  (a connection per table instead: {:.3f} ms a table)\n", seconds_since(start) * 1e3 / double(reopened));

  // New members with long names for a stored table of another name.
  constexpr std::size_t kNewMembers = 900, kNameLength = 10240, kStoredRows = 1000, kNewRows = 10;
  std::vector<std::string> wide_columns(quillet::SEQUENCE_COLUMNS.begin(), quillet::SEQUENCE_COLUMNS.end());
  for (std::size_t i = 0; i < kNewMembers; ++i) {
    wide_columns.push_back(fmt::format("m{:04d}", i));
    wide_columns.back().resize(kNameLength, 'x');
  }
  const std::vector<std::string_view> wide_views(wide_columns.begin(), wide_columns.end());
  const std::vector<std::string> stored_texts(sequence_texts.begin(),
                                              sequence_texts.begin() + std::ptrdiff_t(3 * kStoredRows));
  std::vector<std::string> wide_texts;
  for (std::size_t row = 0; row < kNewRows; ++row) {
    wide_texts.push_back(fmt::format("{:06d}", row));
    wide_texts.push_back("2099-01-01");
    for (std::size_t i = 2; i < wide_columns.size(); ++i) wide_texts.push_back(fmt::format("{}", i));
  }
  quillet::RowBatch stored_batch(
      std::vector<std::string>(quillet::SEQUENCE_COLUMNS.begin(), quillet::SEQUENCE_COLUMNS.end()));
  for (std::size_t row = 0; row < kStoredRows; ++row) stored_batch.add_row(std::span(stored_texts).subspan(3 * row, 3));
  quillet::RowBatch wide_batch(wide_columns);
  for (std::size_t row = 0; row < kNewRows; ++row)
    wide_batch.add_row(std::span(wide_texts).subspan(wide_columns.size() * row, wide_columns.size()));
  round = 0;
  const auto widened = bench::interleaved(
      rounds,
      [&] {
        ++round;
        quillet::RecordWriter writer(dir / fmt::format("wide_{}.db", round), kCode);
        for (const auto* rows : {&stored_batch, &wide_batch})
          if (auto saved = writer.save("a_wide", *rows, kSequenceKey); !saved) {
            fmt::print(stderr, "save failed: {}\n", saved.error().text);
            std::exit(1);
          }
      },
      [&] {
        auto db = bench::bare_open(dir / fmt::format("wide_floor_{}.db", round), kCode);
        bench::bare_insert_into(db.get(), "a_stored", quillet::SEQUENCE_COLUMNS, "security_code, day", stored_texts);
        bench::bare_insert_into(db.get(), "a_wide", wide_views, "security_code, day", wide_texts);
      });
  fmt::print("{} new members of {} KB names for a table of {} rows: median {:.3f} s (floor {:.3f} s), ratio {}\n",
             kNewMembers, kNameLength / 1024, kStoredRows, widened.subject_median(), widened.floor_median(),
             widened.ratios());
}
