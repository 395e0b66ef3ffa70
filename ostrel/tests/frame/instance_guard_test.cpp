/*
 * Tests the single-instance guard. parse_instance_pid reads a process id from the pid file's text.
 * kill_previous_instance uses it to terminate a recorded process only when that process is another
 * instance of the same executable, and then writes the current pid into the file. FakeProcesses
 * replaces the operating system and counts terminations and waits.
 */
#include "frame/instance_guard.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ostrel {
namespace {

// Surrounding whitespace, including U+3000, is trimmed and one leading plus is allowed. The value
// must fit in 32 bits: 4294967295 passes and 4294967296 fails. Signs, inner spaces, full-width
// digits and invalid bytes all yield nullopt.
TEST(ParseInstancePid, AcceptsDigitsWithOptionalPlusAndWhiteSpace) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {"1234", 1234u},
      {"  1234\r\n", 1234u},
      {"+7", 7u},
      {"\u30004294967295\t", 4294967295u},
      {"0", 0u},
      {"4294967296", std::nullopt},
      {"-5", std::nullopt},
      {"12 34", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"++1", std::nullopt},
      {"+", std::nullopt},
      {"\xFF"
       "12",
       std::nullopt},
      {"１２", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_instance_pid(c.text), c.pid) << ::testing::PrintToString(c.text);
}

// Reports pid 100 as its own and treats only the pids in same_executable as the same program.
struct FakeProcesses final : ProcessControl {
  std::uint32_t own = 100;
  std::set<std::uint32_t> same_executable;
  std::vector<std::uint32_t> terminated;
  int sleeps = 0;
  std::uint32_t current_pid() override { return own; }
  bool runs_same_executable(std::uint32_t pid) override { return same_executable.contains(pid); }
  void terminate(std::uint32_t pid) override { terminated.push_back(pid); }
  void sleep(std::chrono::milliseconds d) override {
    // Every wait the guard asks for must be 300 ms.
    EXPECT_EQ(d.count(), 300);
    ++sleeps;
  }
};

TEST(KillPreviousInstance, HandlesEachRecordedProcess) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    std::vector<std::uint32_t> terminated;
    int sleeps;
  };
  // Pid 200 belongs to this executable, so it is terminated with one wait. Pid 300 is another
  // program: it is left alone but still costs one wait. The guard's own pid and unparsable text
  // cause neither.
  const Case cases[] = {
      {"no file", std::nullopt, {}, 0},  {"earlier instance of this executable", "200", {200}, 1},
      {"another program", "300", {}, 1}, {"our own pid", "100", {}, 0},
      {"not a number", "abc", {}, 0},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const auto file = dir / "instance.pid";
    if (c.content) testsupport::write_file(file, *c.content);
    FakeProcesses processes;
    processes.same_executable = {200};
    kill_previous_instance(file, processes);
    EXPECT_EQ(processes.terminated, c.terminated) << c.name;
    EXPECT_EQ(processes.sleeps, c.sleeps) << c.name;
    // In every case, including a missing file, the file ends up holding the current pid, 100.
    EXPECT_EQ(testsupport::read_file(file), "100") << c.name;
  }
}

// A directory at the file's path makes the write fail; the guard returns normally and leaves the
// directory in place.
TEST(KillPreviousInstance, AnUnwritableFileIsIgnored) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / "instance.pid");
  FakeProcesses processes;
  kill_previous_instance(dir / "instance.pid", processes);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "instance.pid"));
}

}  // namespace
}  // namespace ostrel
