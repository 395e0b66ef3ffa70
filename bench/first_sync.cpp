// A first synchronisation end to end: the client program against the loopback data server,
// compared with the floor of the same rows saved by one bare prepared statement per table on the
// same library and key in the same run; the client's peak memory against the reply's size; and
// the following daily run against the floor of its rows.
//
// Usage: bench_first_sync [securities = 5500] [trading days = 250] [list rows a day = 100]
//        (a small trial: bench_first_sync 300 40 20)
#include <sqlite3.h>
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bare_insert.h"
#include "database.h"
#include "records.h"
#include "sample_sync.h"
#include "server_address.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kCode = "0123456789abcdef_fedcba9876543210";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The stored text of a JSON number or string as the server writes it.
std::string stored_text(const std::string& json_text) {
  if (json_text.starts_with('"')) return json_text.substr(1, json_text.size() - 2);
  if (json_text.find_first_of(".eE") == std::string::npos) return json_text;
  double value = 0;
  std::from_chars(json_text.data(), json_text.data() + json_text.size(), value);
  return quillet::value_text(nlohmann::json(value));
}

// The floor of saving the sample's rows newer than `after` (YYYYMMDD, 0 for all).
double floor_of(const dataserver::SyncSample& sample, std::int32_t after, const fs::path& dir) {
  const auto days = dataserver::trading_days(sample);
  const auto codes = dataserver::security_codes(sample);
  double total = 0;
  std::vector<std::string> lhb;  // ready texts, one row after another
  for (std::size_t d = 0; d < days.size(); ++d) {
    if (days[d] <= after) continue;
    dataserver::list_rows_of_day(sample, d, days[d], [&](const auto& members) {
      for (const auto& [name, value] : members) lhb.push_back(stored_text(value));
    });
  }
  total += bench::bare_insert(dir / "client_lhb.db", kCode, "data", quillet::LHB_COLUMNS, "id", lhb);
  const auto& tables = dataserver::sample_tables();
  for (std::size_t t = 0; t < tables.size(); ++t) {
    std::vector<std::string> texts;
    for (std::size_t s = 0; s < codes.size(); ++s)
      for (std::size_t d = 0; d < days.size(); ++d) {
        if (days[d] <= after) continue;
        texts.push_back(codes[s]);
        texts.push_back(dataserver::dashed(days[d]));
        texts.push_back(stored_text(dataserver::sequence_value(t, s, days[d])));
      }
    total += bench::bare_insert(dir / "client_sequences.db", kCode, tables[t], quillet::SEQUENCE_COLUMNS,
                                "security_code, day", texts);
  }
  return total;
}

std::vector<std::string> server_args(const dataserver::SyncSample& sample) {
  return {DATASERVER_EXE,
          "--port",
          "0",
          "--sync-securities",
          std::to_string(sample.securities),
          "--sync-days",
          std::to_string(sample.days),
          "--sync-list-rows",
          std::to_string(sample.list_rows_per_day),
          "--sync-end",
          sample.end_date};
}

struct ClientRun {
  double seconds = 0;
  double peak_bytes = 0;  // the largest resident size of the children waited for so far
};

// Runs the client once against a server with this sample; its wall time and peak memory, taken
// before the server (a child too, holding the whole reply) is ended and waited for.
std::optional<ClientRun> client_run(const dataserver::SyncSample& sample, const fs::path& resources) {
  testsupport::BackgroundProcess server(server_args(sample), {.timeout_seconds = 3600});
  const std::string prefix = "listening on ";
  if (!server.first_line().starts_with(prefix)) {
    fmt::print(stderr, "the data server did not start\n");
    std::exit(1);
  }
  (void)brenlow::write_server_address("http://127.0.0.1:" + server.first_line().substr(prefix.size()), resources);
  const auto start = Clock::now();
  const auto run = testsupport::run_command({(resources / "quillet-sync-nohead-upx.exe").string()},
                                            {.working_dir = resources, .timeout_seconds = 3600});
  const double seconds = seconds_since(start);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const std::string log = testsupport::read_file(resources / "sync_log.ini");
  if (run.exit_code != 0 || log.find("同步状态 = 成功") == std::string::npos) {
    fmt::print(stderr, "the client run failed ({}):\n{}\n{}\n", run.exit_code, log, run.err);
    return std::nullopt;
  }
  return ClientRun{seconds, double(usage.ru_maxrss) * 1024};
}

}  // namespace

int main(int argc, char** argv) {
  dataserver::SyncSample sample;
  sample.securities = argc > 1 ? std::atoi(argv[1]) : 5500;
  sample.days = argc > 2 ? std::atoi(argv[2]) : 250;
  sample.list_rows_per_day = argc > 3 ? std::atoi(argv[3]) : 100;
  sample.end_date = "2026-12-11";  // a Friday; the daily run adds Monday
  dataserver::SyncSample next_day = sample;
  next_day.days += 1;
  next_day.end_date = "2026-12-14";

  testsupport::TempDir dir;
  const fs::path resources = dir / "resources";
  fs::create_directories(resources);
  fs::create_directories(dir / "tdx" / "T0002" / "signals");
  fs::copy_file(QUILLET_EXE, resources / "quillet-sync-nohead-upx.exe");
  testsupport::write_file(resources / "config.ini", "[AUTH]\nmachine_code = " + std::string(kCode) + "\n");
  std::string settings = "\xFF\xFE";
  for (const char c : "[Paths]\r\nTDX_Directory=" + (dir / "tdx").string() + "\r\n") settings += {c, '\0'};
  testsupport::write_file(resources / "tdx_settings.ini", settings);

  const auto first = client_run(sample, resources);
  if (!first) return 1;
  const double peak = first->peak_bytes;
  const double reply =
      double(dataserver::sync_reply(sample, {std::nullopt, std::vector<std::optional<std::int32_t>>(10)}).size());
  const auto daily = client_run(next_day, resources);
  if (!daily) return 1;

  fs::create_directories(dir / "floor");
  const double first_floor = floor_of(sample, 0, dir / "floor");
  const double daily_floor = floor_of(next_day, 20261211, dir / "floor");

  const std::size_t rows = std::size_t(sample.securities) * std::size_t(sample.days) * 10;
  const std::size_t list = std::size_t(sample.days) * std::size_t(sample.list_rows_per_day);
  fmt::print("first synchronisation, {} sequence rows + {} list rows, reply {:.1f} MB\n", rows, list, reply / 1e6);
  fmt::print("  end to end: {:.2f} s (floor {:.2f} s), ratio {:.2f} (target <= 1.5)\n", first->seconds, first_floor,
             first->seconds / first_floor);
  fmt::print("  client peak memory: {:.1f} MB, {:.2f} x the reply (target <= 1)\n", peak / 1e6, peak / reply);
  fmt::print("daily run, {} sequence rows + {} list rows: {:.2f} s (floor {:.2f} s), ratio {:.2f}\n",
             std::size_t(sample.securities) * 10, sample.list_rows_per_day, daily->seconds, daily_floor,
             daily->seconds / daily_floor);
}
