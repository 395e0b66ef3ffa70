// A copy of a test binary that plays a program ends as the program does, also while a thread it
// started still works in a library that cleans up at exit (the crypto library does).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/crypto.h"
#include "platform/threads.h"
#include "self_copy.h"

namespace {

using namespace std::chrono_literals;

std::atomic<long> hashes{0};

// Runs only when the copy ends through exit(). Registered before the crypto library's first use,
// it runs after the library's own exit-time clean-up: it waits until the hashing thread has met
// the cleaned-up library, which in most runs ends the process by a signal. A thread that never
// comes back from the library fails the copy too: no exit handler may run under a running thread.
void wait_for_the_hashing_thread() {
  const long seen = hashes.load();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (hashes.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  std::fprintf(stderr, "exit handlers ran while the hashing thread ran (%ld hashes after them)\n",
               hashes.load() - seen);
  std::abort();
}

TEST(SelfCopyProgram, HashesOnAThreadUntilTheProcessEnds) {
  if (!testsupport::in_self_copy()) GTEST_SKIP() << "runs only in the copy that SelfCopy starts";
  ASSERT_EQ(std::atexit(wait_for_the_hashing_thread), 0);
  platform::spawn_thread_or_exit([] {
    for (;;) {
      platform::sha256("a thread of the program");
      ++hashes;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (hashes.load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(hashes.load(), 100);
}

TEST(SelfCopy, EndsLikeTheProgramWhileItsThreadStillRuns) {
  if (testsupport::in_self_copy()) GTEST_SKIP() << "the copy's own run";
  testsupport::TempDir dir;
  const auto exe = dir / "program";
  testsupport::copy_self(exe);
  const auto run = testsupport::run_self_copy(exe, "SelfCopyProgram.*", {.timeout_seconds = 60});
  EXPECT_EQ(testsupport::ending(run), "exited with code 0") << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("[  PASSED  ] 1 test."));
}

}  // namespace
