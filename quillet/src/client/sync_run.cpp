#include "client/sync_run.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "platform/text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/db_failure.h"
#include "store/sync_logs.h"
#include "tdx/sequence_names.h"
#include "tdx/signal_dirs.h"
#include "tdx/signal_files.h"

namespace quillet {
namespace {

constexpr std::string_view kLhbKey[] = {"id"};
constexpr std::string_view kSequenceKey[] = {"security_code", "day"};
// Tables of other names than the ten sequences that one run stores and writes. Each becomes a
// database table, a directory and a file for good, and SQLite reads its whole schema for every
// table it creates, so a reply of many small tables would cost their square: a server that adds
// a sequence or a few is served, a reply naming thousands is not.
constexpr std::size_t kMostOtherTables = 100;

// The run is the one place that writes to the terminal: the modules hand their lines back.
void print(const ConsoleLines& lines) {
  for (const ConsoleLine& line : lines)
    (line.stream == ConsoleStream::err ? std::cerr : std::cout) << line.text << '\n';
}

std::unexpected<SyncFailure> failure(std::string message, const std::string& server_address) {
  return std::unexpected(SyncFailure{std::move(message), server_address});
}

// A file of the data directory; in the working directory by its bare name, as the texts name it.
std::filesystem::path data_file(const SyncSettings& settings, std::string_view name) {
  if (settings.dir.empty() || settings.dir == ".") return std::filesystem::path(name);
  return settings.dir / name;
}

// A stored listing date as the request names it: up to the first space, without "-".
std::string request_date(std::string_view stime) {
  return platform::replace_all(stime.substr(0, stime.find(' ')), "-", "");
}

// Only such names become table and directory names; the empty name would be the signals
// directory itself. A name longer than a directory's can be would fail on every run alike and
// hold back every table after it.
bool usable_table_name(std::string_view name) {
  constexpr std::size_t kLongestDirectoryName = 255;
  if (name.empty() || name.size() > kLongestDirectoryName) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

SyncRequest build_request(const ClientConfig& config, const SyncSettings& settings, std::vector<std::string>& details) {
  SyncRequest request{.machine_code = config.machine_code};
  auto lhb = read_max_value(data_file(settings, db_file_name(DbVariant::lhb)), "data", "stime", config.machine_code);
  if (!lhb)
    print(handle_db_read_error(DbVariant::lhb, lhb.error(), details, settings.dir));
  else if (*lhb)
    request.lhb.last_date = request_date(**lhb);

  bool reported = false;
  for (const std::string_view table : SIGNAL_TABLES) {
    auto day =
        read_max_value(data_file(settings, db_file_name(DbVariant::sequences)), table, "day", config.machine_code);
    if (!day && !reported) {
      print(handle_db_read_error(DbVariant::sequences, day.error(), details, settings.dir));
      reported = true;
    }
    request.sequences[std::string(table)].last_date = day ? *day : std::nullopt;
  }
  return request;
}

// The first failures of one table's files, of each kind.
struct TableFailures {
  std::optional<std::string> system;        // a later run may write the file
  std::optional<std::string> invalid_code;  // no run can
};

// Writes one table's points, one file per security. A failed file does not stop the others.
TableFailures write_table_files(const std::filesystem::path& directory, const SignalPoints& table) {
  // Points by security, each security's points in row order.
  std::vector<std::uint32_t> starts(table.codes.size() + 1, 0);
  for (const RowPoint& point : table.points) ++starts[point.code + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<std::uint32_t> order(table.points.size());
  std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
  for (std::uint32_t i = 0; i < table.points.size(); ++i) order[next[table.points[i].code]++] = i;

  TableFailures failures;
  std::vector<DayValue> points;
  for (std::size_t code = 0; code < table.codes.size(); ++code) {
    points.clear();
    for (std::uint32_t k = starts[code]; k < starts[code + 1]; ++k) {
      const RowPoint& point = table.points[order[k]];
      points.push_back({table.days[point.day], point.value});
    }
    auto written = write_security_file(directory, table.codes[code], points);
    if (written) continue;
    auto& first = written.error().invalid_code ? failures.invalid_code : failures.system;
    if (!first) first = std::move(written.error().text);
  }
  return failures;
}

std::expected<void, SyncFailure> store_sequences(std::map<std::string, SequenceTable>& tables,
                                                 const ClientConfig& config, const SyncSettings& settings,
                                                 std::vector<std::string>& details) {
  const auto names = signal_display_names();
  const auto [tdx, notes] = read_tdx_directory(settings.dir);
  print(notes);
  if (!tdx) {
    details.emplace_back("tdx_settings.ini not found or invalid. Skipping TDX data writing.");
    return {};
  }
  const std::filesystem::path signals = settings.dir / *tdx / "T0002" / "signals";
  const std::vector<std::string> table_names(SIGNAL_TABLES.begin(), SIGNAL_TABLES.end());
  ConsoleLines progress;
  const bool prepared =
      prepare_signal_directories(settings.dir / *tdx, table_names, signals / "datacfg.dat", names, progress);
  print(progress);
  if (!prepared) {
    details.emplace_back("TDX signal directory validation failed. Skipping TDX data writing.");
    return {};
  }
  // A table's files are written before its rows are stored: a run cut short in between leaves
  // the days unstored, so the next run asks for them again and the files take them then (days a
  // file holds are kept as they are). A file the system failed to write keeps the rows unstored
  // for the same reason, and ends the run there, as does a failure of the database file. A code
  // that can never name a file, or a table whose name or rows can never be stored, would fail
  // every run alike: only that file, or that table's rows (its files are written), is left out,
  // every other table is stored and written, and the run fails at its end with the first such
  // failure, so none holds back the others.
  std::optional<std::unexpected<SyncFailure>> refused;
  RecordWriter store(data_file(settings, db_file_name(DbVariant::sequences)), config.machine_code);
  std::size_t other_tables = 0;
  for (auto& [name, table] : tables) {
    if (!usable_table_name(name)) continue;
    if (std::ranges::find(SIGNAL_TABLES, name) == SIGNAL_TABLES.end() && ++other_tables > kMostOtherTables) continue;
    const auto failed = [&](const std::string& text) {
      return failure(fmt::format("Failed to write TDX data for {}: {}", name, text), config.server_address);
    };
    // Only this table's points exist at a time: built here, released before its rows are stored.
    const TableFailures written = write_table_files(signals / name, signal_points(table));
    table.row_marks = {};
    table.read_points.reset();
    if (written.system) {
      details.push_back(fmt::format("序列 {}->已获得 {} 条记录", name, table.elements));
      return failed(*written.system);
    }
    if (auto saved = store.save(name, table.rows, kSequenceKey); !saved) {
      SyncFailure unsaved = map_sequence_save_error(saved.error(), name, config.server_address);
      if (!fails_table_only(saved.error())) return std::unexpected(std::move(unsaved));
      details.push_back(unsaved.message);
      if (!refused) refused = std::unexpected(std::move(unsaved));
    } else {
      details.push_back(fmt::format("序列 {}->已获得 {} 条记录", name, table.elements));
      if (written.invalid_code && !refused) refused = failed(*written.invalid_code);
    }
    table = SequenceTable();
  }
  if (refused) return *refused;
  return {};
}

}  // namespace

std::expected<void, SyncFailure> run_sync(std::vector<std::string>& details, const SyncSettings& settings) {
  auto config = load_config(settings.dir);
  if (!config) return std::unexpected(SyncFailure{"Configuration error: " + config.error(), std::nullopt});
  const std::string& server = config->server_address;

  const SyncRequest request = build_request(*config, settings, details);
  details.emplace_back("Sending request to sync endpoint.");
  // The rows move into compact batches as the body arrives; its text is never held whole.
  auto reply = post_sync_request(server + "/sync_bulk", request_body(request), settings.timeout);
  if (!reply) {
    switch (reply.error().kind) {
      case ExchangeFailure::Kind::request:
        return failure("Request failed: " + reply.error().text, server);
      case ExchangeFailure::Kind::status:
        details.push_back("Server returned error: " + reply.error().text);
        return failure(details.back(), server);
      case ExchangeFailure::Kind::body:
        return failure("Failed to parse response: " + reply.error().text, server);
    }
  }
  if (reply->status != "ok") {
    details.push_back("Server error: " + reply->msg.value_or("Unknown error"));
    return failure(details.back(), server);
  }

  details.emplace_back("✅ 服务器成功响应，开始处理数据...");
  if (!reply->data) return failure("No data in server response.", server);
  SyncData& data = *reply->data;

  if (data.lhb) {
    if (data.lhb->elements > 0) {
      if (auto saved = save_records(data_file(settings, db_file_name(DbVariant::lhb)), "data", data.lhb->rows, kLhbKey,
                                    config->machine_code);
          !saved)
        return std::unexpected(map_lhb_save_error(saved.error(), server));
      details.push_back(fmt::format("龙虎榜数据---->获得到{}条记录。", data.lhb->elements));
    } else {
      details.emplace_back("龙虎榜数据----->获取到0条记录。");
    }
    data.lhb.reset();
  }

  if (data.sequences)
    if (auto stored = store_sequences(*data.sequences, *config, settings, details); !stored) return stored;

  details.emplace_back("Sync finished successfully.");
  return {};
}

void client_main(const SyncSettings& settings) {
  std::vector<std::string> details;
  std::string status = "成功";
  if (auto outcome = run_sync(details, settings); !outcome) {
    status = "失败";
    details.push_back(outcome.error().message);
    print(write_error_log(outcome.error().message, outcome.error().server_address, settings.dir));
  }
  print(write_sync_log(status, details, settings.dir));
}

}  // namespace quillet
