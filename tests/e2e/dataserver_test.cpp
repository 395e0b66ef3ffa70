// The loopback data server's command line: what it refuses, and a port that is already taken.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using testsupport::run_command;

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
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(DataServer, HelpDescribesEveryOption) {
  const auto r = run_command({DATASERVER_EXE, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option : {"--port", "--tls-cert", "--tls-key", "--log", "--queue-time", "--ip", "--sync-securities",
                             "--sync-days", "--sync-end", "--sync-list-rows", "--sync-extra-security", "--status", "--body", "--body-file",
                             "--delay-ms", "--gzip"})
    EXPECT_NE(r.out.find(std::string("  ") + option + " "), std::string::npos) << option;
}

TEST(DataServer, APortInUseIsRefused) {
  testsupport::BackgroundProcess first({DATASERVER_EXE, "--port", "0"});
  ASSERT_TRUE(first.first_line().starts_with("listening on ")) << first.first_line();
  const std::string port = first.first_line().substr(13);
  const auto second = run_command({DATASERVER_EXE, "--port", port}, {.timeout_seconds = 10});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.err;
  EXPECT_FALSE(first.poll_exit().has_value());
}

}  // namespace
