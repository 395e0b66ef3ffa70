// The client killed at random moments of its runs, each time run again to the end: the terminal's
// files and both databases end as an uninterrupted run leaves them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "installation.h"
#include "stored_rows.h"

namespace e2e {
namespace {

constexpr std::string_view kCode = "0123456789abcdef_fedcba9876543210";

// A first synchronisation, then the next trading day's. The first table also holds a code that
// can never name a file (every such run fails at its end), another the longest code whose file
// name fits.
std::vector<std::string> step(const char* days, const char* end) {
  return {"--sync-securities", "150", "--sync-days", days, "--sync-list-rows", "20", "--sync-end", end,
          "--sync-extra-security", "signals_user_7402=../evil",
          "--sync-extra-security", "signals_user_7405=" + std::string(249, '9')};
}
const std::vector<std::vector<std::string>> kSteps = {step("4", "2026-12-10"), step("5", "2026-12-11")};

struct Client : Installation {
  Client() {
    install_client(QUILLET_EXE);
    set_terminal();
    testsupport::write_file(resources() / "config.ini", "[AUTH]\nmachine_code = " + std::string(kCode) + "\n");
  }

  // Every signal file by its path under signals/, and every stored row, as one comparable map.
  std::map<std::string, std::string> state() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(signals()))
      if (entry.is_regular_file() && entry.path().extension() == ".dat")
        out[fs::relative(entry.path(), signals()).string()] = testsupport::to_hex(testsupport::read_file(entry.path()));
    out["client_lhb.db"] =
        quillet::testing::stored_rows(resources() / "client_lhb.db", kCode, "SELECT * FROM data ORDER BY id");
    const std::string tables = quillet::testing::stored_rows(
        resources() / "client_sequences.db", kCode, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    out["client_sequences.db"] = tables;
    for (std::size_t start = 0, end; (end = tables.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string table = tables.substr(start, end - start);
      out["client_sequences.db " + table] = quillet::testing::stored_rows(
          resources() / "client_sequences.db", kCode, "SELECT * FROM \"" + table + "\" ORDER BY security_code, day");
    }
    return out;
  }
};

std::vector<std::string> differences(const std::map<std::string, std::string>& expected,
                                     const std::map<std::string, std::string>& actual) {
  std::vector<std::string> out;
  for (const auto& [name, value] : expected)
    if (!actual.contains(name))
      out.push_back("missing " + name);
    else if (actual.at(name) != value)
      out.push_back("differs " + name + " (" + std::to_string(actual.at(name).size()) + " against " +
                    std::to_string(value.size()) + ")");
  for (const auto& [name, value] : actual)
    if (!expected.contains(name)) out.push_back("extra " + name);
  return out;
}

TEST(SyncEndToEnd, KilledRunsEndAsAnUninterruptedRun) {
  const testsupport::ScopedEnvOverrides no_proxies(testsupport::without_proxies());

  Client reference;
  std::vector<std::chrono::steady_clock::duration> durations;
  for (const auto& step : kSteps) {
    reference.start_server(step);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(reference.run_client().exit_code, 0);
    durations.push_back(std::chrono::steady_clock::now() - start);
  }
  const auto expected = reference.state();
  ASSERT_GT(expected.size(), 100u);
  ASSERT_TRUE(expected.contains("signals_user_7405/2_" + std::string(249, '9') + ".dat"));
  ASSERT_THAT(reference.read("sync_log.ini"), ::testing::HasSubstr("\n同步状态 = 失败\n"));

  Client killed;
  std::mt19937 random(19);
  constexpr int kKillsPerStep = 15;
  int ended_early = 0;
  for (std::size_t s = 0; s < kSteps.size(); ++s) {
    killed.start_server(kSteps[s]);
    for (int k = 0; k < kKillsPerStep; ++k) {
      const auto at = std::chrono::microseconds(
          random() %
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(durations[s]).count()));
      testsupport::BackgroundProcess client({(killed.resources() / "quillet-sync-nohead-upx.exe").string()},
                                            {.working_dir = killed.resources(), .timeout_seconds = 0});
      std::this_thread::sleep_for(at);
      if (client.poll_exit()) ++ended_early;
      // The destructor kills the client with SIGKILL.
    }
    ASSERT_EQ(killed.run_client().exit_code, 0);
  }
  EXPECT_THAT(differences(expected, killed.state()), ::testing::IsEmpty());
  EXPECT_LT(ended_early, kKillsPerStep * static_cast<int>(kSteps.size()));
}

}  // namespace
}  // namespace e2e
