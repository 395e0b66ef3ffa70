// The loopback data server's command line: what it refuses, a port that is already taken, and
// the newest day it holds, as scripts/run starts it, under a clock moved by libfaketime.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calendar/trading_calendar.h"
#include "platform/http_client.h"
#include "test_support.h"

namespace {

using testsupport::run_command;

// Builds a local time by taking the date through a day count and back, so the date fields come
// from civil_from_days, then setting hour and minute.
platform::LocalDateTime at(int y, int mo, int d, int h, int mi) {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(y, mo, d));
  t.hour = h, t.minute = mi;
  return t;
}

// The newest list date that the server, started as scripts/run starts it (only the port
// differs) with its clock moved to local time `when`, sends a client that holds nothing yet.
std::string newest_served_at(const platform::LocalDateTime& when) {
  // libfaketime's "@" form starts the faked clock at this local time and lets it run on from
  // there; seconds are always 00.
  const std::string start = fmt::format("@{} {:02}:{:02}:00", ostrel::format_date(when), when.hour, when.minute);
  // Any existing ASAN_OPTIONS are kept, and the link-order check setting is appended to them.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The environment reaches the server; the preloaded library moves its wall clock only.
  testsupport::ScopedEnvOverrides moved({
      {"LD_PRELOAD", LIBFAKETIME},
      {"FAKETIME", start},
      {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
      // A sanitizer build wants its runtime first among the libraries; libfaketime comes first here.
      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
  });
  // Port 0 lets the system pick a free port, which the server prints on its first line.
  testsupport::BackgroundProcess server({DATASERVER_EXE, "--port", "0"});
  // A failed start is returned as text, so the comparison in the test shows it.
  if (!server.first_line().starts_with("listening on ")) return "(no server: " + server.first_line() + ")";
  // substr(13) skips the 13 characters of "listening on ", leaving the port. The empty resources
  // object is the request of a client that holds nothing yet.
  const auto reply = platform::http_request({.method = "POST",
                                             .url = "http://127.0.0.1:" + server.first_line().substr(13) + "/sync_bulk",
                                             .headers = {{"Content-Type", "application/json"}},
                                             .body = R"({"resources":{}})"});
  if (!reply) return "(" + reply.error().text() + ")";
  // Parsing without exceptions: a body that is not JSON gives a value that is not an object, and
  // the result stays empty.
  const auto json = nlohmann::json::parse(reply->body, nullptr, false);
  std::string newest;
  if (json.is_object())
    for (const auto& row : json["data"]["lhb"]) newest = std::max(newest, row.value("stime", std::string()));
  return newest;
}

TEST(DataServer, RefusesBadOptionsWithAClearMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--port", "65536"}, "--port needs a number from 0 to 65535, not '65536'"},
      {{"--port", "-1"}, "--port needs a number from 0 to 65535, not '-1'"},
      {{"--port", "99999999999999999999"}, "--port needs a number from 0 to 65535"},
      {{"--sync-end", "2026-13-01"}, "--sync-end needs a calendar date YYYY-MM-DD, not '2026-13-01'"},
      {{"--sync-end", "2026-02-29"}, "--sync-end needs a calendar date YYYY-MM-DD, not '2026-02-29'"},
      {{"--sync-end", "2026-1a-01"}, "--sync-end needs a calendar date"},
      {{"--status", "42"}, "--status needs a number from 100 to 599"},
      {{"--sync-extra-security", "signals_user_7402"}, "--sync-extra-security needs TABLE=CODE"},
      {{"--sync-extra-security", "signals_user_7401=000001"}, "--sync-extra-security needs TABLE=CODE"},
      {{"--frobnicate"}, "unknown argument --frobnicate"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{DATASERVER_EXE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = run_command(argv, {.timeout_seconds = 10});
    // Each bad option must end the server with exit code 2 and write nothing to stdout.
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Each option must appear after two spaces and before a space, as in a help table.
TEST(DataServer, HelpDescribesEveryOption) {
  const auto r = run_command({DATASERVER_EXE, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--port", "--tls-cert", "--tls-key", "--log", "--queue-time", "--ip", "--sync-securities",
                             "--sync-days", "--sync-end", "--sync-list-rows", "--sync-extra-security", "--status", "--body", "--body-file",
                             "--delay-ms", "--gzip"})
    EXPECT_NE(r.out.find(std::string("  ") + option + " "), std::string::npos) << option;
}

// The second server asks for the port the first already holds. It must exit with code 1 while the
// first keeps running.
TEST(DataServer, APortInUseIsRefused) {
  testsupport::BackgroundProcess first({DATASERVER_EXE, "--port", "0"});
  ASSERT_TRUE(first.first_line().starts_with("listening on ")) << first.first_line();
  const std::string port = first.first_line().substr(13);
  const auto second = run_command({DATASERVER_EXE, "--port", port}, {.timeout_seconds = 10});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.err;
  EXPECT_FALSE(first.poll_exit().has_value());
}

// For each clock, the newest day served must equal the day the tray host asks for at check time,
// one to three minutes later. The cases cover times around 18:05, a weekend, a closed day and a
// later year.
TEST(DataServer, AsTheRunStartsItItHoldsTheDayTheTrayHostsCheckAsksFor) {
  ASSERT_TRUE(std::filesystem::exists(LIBFAKETIME)) << "no libfaketime: scripts/setup installs it (package faketime)";
  // Proxy variables are removed for the test's own request and for the server it starts.
  const testsupport::ScopedEnvOverrides no_proxies(testsupport::without_proxies());
  struct Case {
    const char* what;
    platform::LocalDateTime request;
    platform::LocalDateTime check;  // when the tray host checks what the client stored
  };
  const Case cases[] = {
      {"a weekday before 18:05", at(2026, 12, 14, 9, 30), at(2026, 12, 14, 9, 31)},
      {"a weekday after 18:05", at(2026, 12, 14, 18, 30), at(2026, 12, 14, 18, 31)},
      {"a request just before 18:05, checked at 18:05", at(2026, 12, 14, 18, 2), at(2026, 12, 14, 18, 5)},
      {"a weekend", at(2026, 12, 19, 20, 0), at(2026, 12, 19, 20, 1)},
      {"a closed day of 2026", at(2026, 10, 5, 20, 0), at(2026, 10, 5, 20, 1)},
      {"a day in 2027", at(2027, 3, 10, 19, 0), at(2027, 3, 10, 19, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(newest_served_at(c.request), ostrel::target_data_date(c.check)) << c.what;
}

}  // namespace
