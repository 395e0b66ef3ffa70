// The texts that say how a child program ended, for the messages of failed checks.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(CommandEnding, SaysHowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    int timeout_seconds;
    std::string ending;
  };
  const Case cases[] = {
      {{"sh", "-c", "exit 0"}, 30, "exited with code 0"},
      {{"sh", "-c", "exit 3"}, 30, "exited with code 3"},
      {{"sh", "-c", "kill -TERM $$"}, 30, "ended by signal 15 (Terminated)"},
      {{"sh", "-c", "kill -KILL $$"}, 30, "ended by signal 9 (Killed)"},
      {{"sleep", "60"}, 1, "killed at its time-out"},
      {{"/nonexistent/program"}, 30, "could not be started"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testsupport::ending(testsupport::run_command(c.argv, {.timeout_seconds = c.timeout_seconds})), c.ending)
        << c.argv.back();
}

}  // namespace
