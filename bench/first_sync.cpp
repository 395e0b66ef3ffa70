// A first synchronisation end to end: the client program against the loopback data server,
// compared with the floor of the same rows saved by one bare prepared statement per table on the
// same library and key in the same run; the client's own peak memory against the reply's size;
// and the following daily run against a floor doing the same work: the eleven newest-date reads
// on bare connections, the day's rows saved by bare statements, and one bare append per signal
// file. Each data server is started once and builds each reply once (a warm-up request before
// the timed rounds); floor and subject alternate over the rounds, and the ratios are printed as
// min/median/max.
//
// Usage: bench_first_sync [securities = 5500] [trading days = 250] [list rows a day = 100]
//                         [rounds = 3]
//        (a small trial: bench_first_sync 300 40 20)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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
#include "client/sync_protocol.h"
#include "sample_sync.h"
#include "server_address.h"
#include "store/database.h"
#include "store/records.h"
#include "store/stored_text.h"
#include "tdx/signal_files.h"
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
    dataserver::list_rows_of_day(sample, days[d], [&](const auto& members) {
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

std::string server_url(const testsupport::BackgroundProcess& server) {
  const std::string prefix = "listening on ";
  if (!server.first_line().starts_with(prefix)) {
    fmt::print(stderr, "the data server did not start\n");
    std::exit(1);
  }
  return "http://127.0.0.1:" + server.first_line().substr(prefix.size());
}

// Asks the server once for the reply a client with these newest dates gets, so that the timed
// runs find it built.
void warm_up(const std::string& url, const std::optional<std::string>& lhb, const std::optional<std::string>& day,
             const fs::path& dir) {
  quillet::SyncRequest request{.machine_code = std::string(kCode)};
  request.lhb.last_date = lhb;
  for (const auto& table : dataserver::sample_tables()) request.sequences[table].last_date = day;
  testsupport::write_file(dir / "warm_up.json", quillet::request_body(request));
  const auto run = testsupport::run_command({"curl", "-sS", "-o", "/dev/null", "-H", "Content-Type: application/json",
                                             "--data-binary", "@" + (dir / "warm_up.json").string(),
                                             url + "/sync_bulk"},
                                            {.timeout_seconds = 3600});
  if (run.exit_code != 0) {
    fmt::print(stderr, "the warm-up request failed: {}\n", run.err);
    std::exit(1);
  }
}

struct ClientRun {
  double seconds = 0;
  double peak_bytes = 0;  // the client's own largest resident size
};

// Runs the client once against the server at `url`: its wall time and its own peak memory (the
// resource use of this one child, waited for by its id).
std::optional<ClientRun> client_run(const std::string& url, const fs::path& resources) {
  (void)brenlow::write_server_address(url, resources);
  fs::remove(resources / "sync_log.ini");
  const std::string exe = (resources / "quillet-sync-nohead-upx.exe").string();
  const std::string working = resources.string();
  const std::string output = (resources.parent_path() / "client_output.txt").string();
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || chdir(working.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  const double seconds = seconds_since(start);
  const std::string log = testsupport::read_file(resources / "sync_log.ini");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || log.find("同步状态 = 成功") == std::string::npos) {
    fmt::print(stderr, "the client run failed ({}):\n{}\n{}\n", status, log, testsupport::read_file(output));
    return std::nullopt;
  }
  return ClientRun{seconds, double(usage.ru_maxrss) * 1024};
}

// The client's stored state: its two databases and the terminal's signal tree.
void remove_state(const fs::path& resources, const fs::path& tdx) {
  fs::remove(resources / "client_lhb.db");
  fs::remove(resources / "client_sequences.db");
  fs::remove_all(tdx / "T0002" / "signals");
  fs::create_directories(tdx / "T0002" / "signals");
}

void copy_state(const fs::path& from_resources, const fs::path& from_tdx, const fs::path& to_resources,
                const fs::path& to_tdx) {
  fs::create_directories(to_resources);
  for (const char* db : {"client_lhb.db", "client_sequences.db"})
    fs::copy_file(from_resources / db, to_resources / db, fs::copy_options::overwrite_existing);
  fs::remove_all(to_tdx / "T0002");
  fs::create_directories(to_tdx / "T0002");
  fs::copy(from_tdx / "T0002", to_tdx / "T0002", fs::copy_options::recursive);
}

// The eleven newest-date reads of a run, each on its own bare connection.
double bare_reads(const fs::path& resources) {
  const auto start = Clock::now();
  auto read = [](const fs::path& path, const std::string& table, const std::string& column) {
    auto db = quillet::open_encrypted_db(path, kCode);
    if (!db) std::exit(1);
    const std::string sql = fmt::format("SELECT MAX({0}) FROM \"{1}\" WHERE {0} >= '0' AND {0} < ':'", column, table);
    sqlite3_stmt* statement = nullptr;
    bench::check(sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &statement, nullptr), db->get());
    bench::check(sqlite3_step(statement), db->get());
    sqlite3_finalize(statement);
  };
  read(resources / "client_lhb.db", "data", "stime");
  for (const auto& table : dataserver::sample_tables()) read(resources / "client_sequences.db", table, "day");
  return seconds_since(start);
}

// One bare open/append/close of a day's eight bytes per signal file.
double bare_appends(const dataserver::SyncSample& sample, const fs::path& tdx) {
  const auto codes = dataserver::security_codes(sample);
  char bytes[8] = {};
  const std::int32_t day = dataserver::trading_days(sample).back();
  std::memcpy(bytes, &day, 4);
  const auto start = Clock::now();
  for (const auto& table : dataserver::sample_tables()) {
    const fs::path dir = tdx / "T0002" / "signals" / table;
    for (const auto& code : codes) {
      const fs::path file = dir / fmt::format("{}_{}.dat", quillet::market_prefix(code), code);
      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::write(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes)) {
        fmt::print(stderr, "floor append failed: {}\n", file.string());
        std::exit(1);
      }
      ::close(fd);
    }
  }
  return seconds_since(start);
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  dataserver::SyncSample sample;
  sample.securities = argc > 1 ? std::atoi(argv[1]) : 5500;
  sample.days = argc > 2 ? std::atoi(argv[2]) : 250;
  sample.list_rows_per_day = argc > 3 ? std::atoi(argv[3]) : 100;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  sample.end_date = "2026-12-11";  // a Friday; the daily run adds Monday
  dataserver::SyncSample next_day = sample;
  next_day.days += 1;
  next_day.end_date = "2026-12-14";

  testsupport::TempDir dir;
  const fs::path resources = dir / "resources";
  const fs::path tdx = dir / "tdx";
  fs::create_directories(resources);
  fs::create_directories(tdx / "T0002" / "signals");
  fs::copy_file(QUILLET_EXE, resources / "quillet-sync-nohead-upx.exe");
  testsupport::write_file(resources / "config.ini", "[AUTH]\nmachine_code = " + std::string(kCode) + "\n");
  std::string settings = "\xFF\xFE";
  for (const char c : "[Paths]\r\nTDX_Directory=" + tdx.string() + "\r\n") settings += {c, '\0'};
  testsupport::write_file(resources / "tdx_settings.ini", settings);

  const double reply =
      double(dataserver::sync_reply(sample, {std::nullopt, std::vector<std::optional<std::int32_t>>(10)}).size());
  testsupport::BackgroundProcess first_server(server_args(sample), {.timeout_seconds = 3600});
  testsupport::BackgroundProcess daily_server(server_args(next_day), {.timeout_seconds = 3600});
  const std::string first_url = server_url(first_server), daily_url = server_url(daily_server);
  warm_up(first_url, std::nullopt, std::nullopt, dir.path());
  warm_up(daily_url, "20261211", "2026-12-11", dir.path());

  const std::size_t rows = std::size_t(sample.securities) * std::size_t(sample.days) * 10;
  const std::size_t list = std::size_t(sample.days) * std::size_t(sample.list_rows_per_day);
  fmt::print("first synchronisation, {} sequence rows + {} list rows, reply {:.1f} MB, {} rounds\n", rows, list,
             reply / 1e6, rounds);
  std::vector<double> first_ratios, peaks;
  for (int r = 0; r < rounds; ++r) {
    remove_state(resources, tdx);
    const auto run = client_run(first_url, resources);
    if (!run) return 1;
    fs::remove_all(dir / "floor");
    fs::create_directories(dir / "floor");
    const double floor = floor_of(sample, 0, dir / "floor");
    first_ratios.push_back(run->seconds / floor);
    peaks.push_back(run->peak_bytes);
    fmt::print("  round {}: client {:.2f} s, floor {:.2f} s, ratio {:.2f}; client peak {:.1f} MB\n", r + 1,
               run->seconds, floor, first_ratios.back(), run->peak_bytes / 1e6);
  }
  const Spread first = spread(first_ratios);
  const Spread peak = spread(peaks);
  fmt::print("  end to end / floor (target <= 1.5): min {:.2f}, median {:.2f}, max {:.2f}\n", first.min, first.median,
             first.max);
  fmt::print("  client peak memory / reply (target <= 1): min {:.2f}, median {:.2f}, max {:.2f}\n", peak.min / reply,
             peak.median / reply, peak.max / reply);

  // The state after the first synchronisation, which every daily round starts from.
  const fs::path snapshot = dir / "snapshot";
  copy_state(resources, tdx, snapshot / "resources", snapshot / "tdx");
  fs::remove_all(dir / "floor");

  fmt::print("daily run, {} sequence rows + {} list rows, {} signal files\n", std::size_t(sample.securities) * 10,
             sample.list_rows_per_day, std::size_t(sample.securities) * 10);
  std::vector<double> daily_ratios;
  for (int r = 0; r < rounds; ++r) {
    copy_state(snapshot / "resources", snapshot / "tdx", resources, tdx);
    const auto run = client_run(daily_url, resources);
    if (!run) return 1;
    copy_state(snapshot / "resources", snapshot / "tdx", dir / "floor", dir / "floor_tdx");
    const double reads = bare_reads(dir / "floor");
    const double inserts = floor_of(next_day, 20261211, dir / "floor");
    const double appends = bare_appends(next_day, dir / "floor_tdx");
    const double floor = reads + inserts + appends;
    daily_ratios.push_back(run->seconds / floor);
    fmt::print("  round {}: client {:.2f} s, floor {:.2f} s (reads {:.2f}, rows {:.2f}, files {:.2f}), ratio {:.2f}\n",
               r + 1, run->seconds, floor, reads, inserts, appends, daily_ratios.back());
  }
  const Spread daily = spread(daily_ratios);
  fmt::print("  daily run / floor (target <= 2): min {:.2f}, median {:.2f}, max {:.2f}\n", daily.min, daily.median,
             daily.max);
}
