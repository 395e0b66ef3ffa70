#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher.h"
#include "test_support.h"

namespace {

using platform::LaunchSpec;
using testsupport::TempDir;

platform::Launcher& launcher() { return platform::system_launcher(); }

LaunchSpec shell(std::string script) { return LaunchSpec{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

TEST(Launcher, ReportsExitCodesAndOutputOfBothStreams) {
  struct Case {
    const char* script;
    int exit_code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"echo hello", 0, "hello\n", ""},
      {"echo oops >&2; exit 3", 3, "", "oops\n"},
      {"kill -9 $$", 128 + 9, "", ""},
      {"read line; echo \"[$line]\" $?", 0, "[] 1\n", ""},  // standard input is empty
  };
  for (const auto& c : cases) {
    auto r = launcher().run(shell(c.script));
    ASSERT_TRUE(r) << c.script << ": " << r.error();
    EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
  }
}

TEST(Launcher, AChildPrintingMoreThanAPipeHoldsIsReadToTheEnd) {
  // 1 MiB on each stream, far beyond the 64 KiB a pipe buffers.
  auto r = launcher().run(shell("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 7"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u);
}

TEST(Launcher, RunsInTheWorkingDirectoryWithTheChangedEnvironment) {
  TempDir dir;
  testsupport::ScopedEnv kept("LAUNCHER_KEPT", "kept");
  testsupport::ScopedEnv removed("LAUNCHER_REMOVED", "there");
  LaunchSpec spec = shell("pwd; echo \"$LAUNCHER_KEPT|$LAUNCHER_SET|${LAUNCHER_REMOVED-unset}\"");
  spec.working_dir = dir.path();
  spec.env = {{"LAUNCHER_SET", "set"}, {"LAUNCHER_REMOVED", std::nullopt}};
  auto r = launcher().run(spec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\nkept|set|unset\n");
}

TEST(Launcher, AProgramThatCannotStartFailsWithTheSystemText) {
  TempDir dir;
  testsupport::write_file(dir / "not_executable", "#!/bin/sh\n");
  struct Case {
    LaunchSpec spec;
    const char* text;
  };
  const Case cases[] = {
      {LaunchSpec{dir / "missing.exe", {}, {}, {}}, "No such file or directory (os error 2)"},
      {LaunchSpec{dir / "not_executable", {}, {}, {}}, "Permission denied (os error 13)"},
      {LaunchSpec{"/bin/true", {}, dir / "no_such_dir", {}}, "No such file or directory (os error 2)"},
      // A bare name is a file in the working directory, never a search of PATH.
      {LaunchSpec{"true", {}, {}, {}}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = launcher().run(c.spec);
    ASSERT_FALSE(r) << c.spec.program;
    EXPECT_EQ(r.error(), c.text) << c.spec.program;
  }
}

}  // namespace

namespace {

TEST(Launcher, GivenInputReachesStandardInputAndEndsIt) {
  // More than a pipe holds, so writing and reading must interleave.
  const std::string input(300000, 'x');
  LaunchSpec spec = shell("wc -c; cat >/dev/null");
  spec.input = input;
  auto r = platform::system_launcher().run(spec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "300000\n");
  EXPECT_EQ(r->exit_code, 0);
  // A child that reads nothing does not block or end the caller.
  spec = shell("exit 4");
  spec.input = input;
  r = platform::system_launcher().run(spec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 4);
}

TEST(Launcher, AChildBeyondItsTimeOutIsKilledWithWhatItWroteKept) {
  // Still writing, and silent with its output closed.
  for (const char* script : {"echo started; exec sleep 30", "echo started; exec sleep 30 >/dev/null 2>&1 <&-"}) {
    LaunchSpec spec = shell(script);
    spec.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto r = platform::system_launcher().run(spec);
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << script;
    EXPECT_TRUE(r->timed_out) << script;
    EXPECT_TRUE(r->signaled) << script;
    EXPECT_EQ(r->exit_code, 128 + 9) << script;
    EXPECT_EQ(r->out, "started\n") << script;
  }
  LaunchSpec quick = shell("exit 0");
  quick.timeout = std::chrono::milliseconds(5000);
  auto r = platform::system_launcher().run(quick);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->signaled);
}

// This process's peak resident memory in KiB (VmHWM), counted from the last reset_peak_memory().
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}
// Brings the peak down to the present resident size.
void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  ASSERT_TRUE(clear.good()) << "cannot reset the peak through /proc/self/clear_refs";
}

TEST(Launcher, DroppedOutputIsReadToItsEndAndLeavesTheCallersMemoryFlat) {
  constexpr long kMiB = 1024 * 1024;
  // The measure sees kept output: 64 MiB kept raises the peak by at least that much.
  reset_peak_memory();
  long before = peak_memory_kib();
  auto kept = launcher().run(shell("head -c 67108864 /dev/zero"));
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_EQ(kept->out.size(), 64u * kMiB);
  EXPECT_GE(peak_memory_kib() - before, 64 * 1024);
  kept = platform::LaunchResult{};

  // 512 MiB on the two streams, dropped: the peak grows by far less than a tenth of it.
  LaunchSpec spec = shell("head -c 268435456 /dev/zero; head -c 268435456 /dev/zero >&2; exit 5");
  spec.discard_output = true;
  reset_peak_memory();
  before = peak_memory_kib();
  auto r = launcher().run(spec);
  const long grown_kib = peak_memory_kib() - before;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 5);  // it ended on its own: nothing blocked on a full pipe
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out.size(), 0u);  // sizes only: a failure must not print what was kept
  EXPECT_EQ(r->err.size(), 0u);
  EXPECT_LT(grown_kib, 32 * 1024);
}

TEST(Launcher, ATimeOutEndsTheChildsWholeProcessGroup) {
  // The child waits for a grandchild of its own that keeps the output pipes open.
  LaunchSpec spec = shell("sleep 300 & echo $!; wait");
  spec.timeout = std::chrono::milliseconds(300);
  auto r = launcher().run(spec);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  const pid_t grandchild = std::stoi(r->out);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testsupport::all_end({grandchild}));
}

TEST(Launcher, AChildStartsWithSigpipeAtItsDefaultWhenTheCallerIgnoresIt) {
  void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
  auto r = platform::system_launcher().run(shell("kill -PIPE $$; echo survived"));
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 128 + SIGPIPE);
  EXPECT_EQ(r->out, "");
}

}  // namespace

namespace {

// A program holds the requests to stop for its own loop; its children must not inherit them held
// (a child with Ctrl-C blocked would outlive a terminal's Ctrl-C meant for it).
TEST(Launcher, AChildStartsWithTheStopSignalsOpenWhenTheCallerHoldsThem) {
  std::optional<platform::Result<platform::LaunchResult>> r;
  std::thread([&] {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGUSR1}) sigaddset(&held, sig);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    // grep itself, not a shell: a shell may set its own mask.
    r = platform::system_launcher().run(LaunchSpec{"/bin/grep", {"^SigBlk:", "/proc/self/status"}, {}, {}});
  }).join();
  ASSERT_TRUE(r && *r) << (r ? r->error() : "");
  const std::string line = (*r)->out;
  ASSERT_TRUE(line.starts_with("SigBlk:")) << line;
  const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
  const auto is_blocked = [&](int sig) { return (blocked >> (sig - 1) & 1) != 0; };
  EXPECT_FALSE(is_blocked(SIGINT) || is_blocked(SIGHUP) || is_blocked(SIGTERM)) << line;
  EXPECT_TRUE(is_blocked(SIGUSR1)) << line;  // the rest of the caller's mask stays
}

TEST(Launcher, ARunEndsWhenItsChildExitsThoughAProcessItLeftHoldsItsOutput) {
  struct Case {
    const char* script;
    std::size_t err_size;
  };
  const Case cases[] = {
      {"sleep 300 & echo $!", 0},
      // More than a pipe holds, written just before the exit: all of it is read.
      {"sleep 300 & echo $!; head -c 1048576 /dev/zero >&2", 1048576},
  };
  for (const auto& c : cases) {
    LaunchSpec spec = shell(c.script);
    spec.timeout = std::chrono::seconds(60);  // only so that a run that waits for the pipes fails
    auto r = launcher().run(spec);
    ASSERT_TRUE(r) << r.error();
    const pid_t left = std::atoi(r->out.c_str());
    EXPECT_FALSE(r->timed_out) << c.script;
    EXPECT_EQ(r->exit_code, 0) << c.script;
    EXPECT_EQ(r->out, std::to_string(left) + "\n") << c.script;
    EXPECT_EQ(r->err.size(), c.err_size) << c.script;
    ASSERT_GT(left, 0) << c.script;
    ::kill(left, SIGKILL);
  }
}

// The program's end marks the launcher for the rest of the process, so each of these runs in a
// process of its own; a check that fails there names itself and ends that process with 1.
#define END_CHECK(condition)                            \
  do {                                                  \
    if (!(condition)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #condition); \
      std::_Exit(1);                                    \
    }                                                   \
  } while (false)

[[noreturn]] void end_running_children_in_turn() {
  auto owned = std::make_unique<TempDir>();  // removed before the exit, which runs no destructor
  TempDir& dir = *owned;
  // Each child writes its own pid and its grandchild's, then waits for the grandchild.
  auto run_child = [&](const std::string& name, std::optional<platform::Result<platform::LaunchResult>>& result) {
    return std::thread([&, name] {
      LaunchSpec spec = shell("sleep 300 & echo $$ $! >" + name + ".tmp && mv " + name + ".tmp " + name + "; wait");
      spec.working_dir = dir.path();
      spec.timeout = std::chrono::seconds(60);  // only so that a child left running fails the test
      result = launcher().run(spec);
    });
  };
  std::optional<platform::Result<platform::LaunchResult>> first, second;
  std::thread a = run_child("a", first), b = run_child("b", second);
  std::vector<int> pids = testsupport::wait_numbers_in(dir / "a");
  for (int pid : testsupport::wait_numbers_in(dir / "b")) pids.push_back(pid);
  END_CHECK(pids.size() == 4u);
  END_CHECK(!launcher().ending());

  platform::end_running_children();
  // Nothing of their groups runs once it returns, however loaded the machine.
  for (int pid : pids) END_CHECK(testsupport::process_ended(pid));
  END_CHECK(launcher().ending());
  a.join();
  b.join();
  for (const auto* r : {&first, &second}) {
    END_CHECK(*r && **r);
    END_CHECK(!(**r)->timed_out && (**r)->signaled && (**r)->exit_code == 128 + SIGKILL);
  }
  // A run from then on starts nothing and returns as killed.
  LaunchSpec later = shell("echo >later");
  later.working_dir = dir.path();
  auto refused = launcher().run(later);
  END_CHECK(refused && refused->signaled && refused->exit_code == 128 + SIGKILL);
  END_CHECK(!std::filesystem::exists(dir / "later"));
  owned.reset();
  std::_Exit(0);
}

TEST(Launcher, EndingTheRunningChildrenEndsEachOnesWholeGroupAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_running_children_in_turn(), ::testing::ExitedWithCode(0), "");
}

// A child that holds none of the death test's descriptors, which would then wait for it when a
// check fails.
pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    ::execl("/bin/sleep", "sleep", "300", nullptr);
    ::_exit(127);
  }
  return pid;
}

[[noreturn]] void end_other_children_in_turn() {
  auto owned = std::make_unique<TempDir>();  // removed before the exit, which runs no destructor
  TempDir& dir = *owned;
  // A child the process had at its first moment (handed over by a start script's exec).
  const pid_t inherited = start_sleeper();
  platform::note_inherited_children();
  // The launcher's child, which is not another's to end.
  std::optional<platform::Result<platform::LaunchResult>> result;
  std::thread job([&] {
    LaunchSpec spec = shell("echo $$ >j.tmp && mv j.tmp job; while [ ! -e go ]; do sleep 0.01; done");
    spec.working_dir = dir.path();
    spec.timeout = std::chrono::seconds(60);
    result = launcher().run(spec);
  });
  const std::vector<int> launched = testsupport::wait_numbers_in(dir / "job");
  END_CHECK(launched.size() == 1u);
  // Children of another's: one running (a library's process holding the stop signals
  // blocked), one that has ended and waits to be reaped.
  sigset_t stop, saved;
  sigemptyset(&stop);
  for (int signal : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&stop, signal);
  pthread_sigmask(SIG_BLOCK, &stop, &saved);
  const pid_t running = start_sleeper();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  const pid_t finished = ::fork();
  if (finished == 0) ::_exit(0);
  while (!testsupport::process_ended(finished)) std::this_thread::yield();

  END_CHECK(platform::end_other_children());
  int status = 0;
  END_CHECK(::waitpid(running, &status, WNOHANG) < 0 && errno == ECHILD);  // ended and reaped
  END_CHECK(::waitpid(finished, &status, WNOHANG) < 0 && errno == ECHILD);
  END_CHECK(!testsupport::process_ended(launched[0]));
  END_CHECK(!testsupport::process_ended(inherited) && ::waitpid(inherited, &status, WNOHANG) == 0);
  ::kill(inherited, SIGKILL);
  testsupport::write_file(dir / "go", "");
  job.join();
  END_CHECK(result && *result && (*result)->exit_code == 0);
  owned.reset();
  std::_Exit(0);
}

TEST(Launcher, EndingOtherChildrenEndsAndReapsWhatItDidNotStartButLeavesWhatItHadAtItsFirstMoment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_other_children_in_turn(), ::testing::ExitedWithCode(0), "");
}

TEST(Launcher, AChildRunsOnAfterTheThreadThatStartedItsCallerEnded) {
  // The parent-death signal follows the thread that started the child: that is the caller, which
  // waits for it, not the thread that started the caller (a scheduler, the main loop).
  TempDir dir;
  std::optional<platform::Result<platform::LaunchResult>> result;
  std::thread job;
  std::thread starter([&] {
    job = std::thread([&] {
      LaunchSpec spec = shell("echo $$ >s.tmp && mv s.tmp started; while [ ! -e go ]; do sleep 0.01; done; echo done");
      spec.working_dir = dir.path();
      spec.timeout = std::chrono::seconds(60);
      result = launcher().run(spec);
    });
  });
  starter.join();
  EXPECT_EQ(testsupport::wait_numbers_in(dir / "started").size(), 1u);  // the child runs
  testsupport::write_file(dir / "go", "");
  job.join();
  ASSERT_TRUE(result && *result) << ((result && !*result) ? result->error() : "no result");
  EXPECT_FALSE((*result)->signaled);
  EXPECT_EQ((*result)->exit_code, 0);
  EXPECT_EQ((*result)->out, "done\n");
}

}  // namespace
