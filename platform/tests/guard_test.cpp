/*
 * Checks that platform::end_process_now ends the process at once with the given code while a
 * detached thread still runs, with no atexit handler and no static destructor running.
 */
#include "platform/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// A static object whose destructor would say so.
struct Loud {
  ~Loud() { std::fputs("destroyed\n", stderr); }
};

TEST(EndProcessNow, EndsAtOnceWithTheCodeWhileAThreadRunsAndRunsNoDestructor) {
  // The threadsafe death-test style runs the child by re-executing the test binary, which suits a
  // child that starts its own thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern requires stderr to be exactly "before", so any output from the atexit handler or
  // from Loud's destructor makes the test fail.
  EXPECT_EXIT(
      {
        static Loud loud;
        std::atexit([] { std::fputs("exit handler\n", stderr); });
        std::thread([] {
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }).detach();
        std::cerr << "before";  // flushed on the way out
        platform::end_process_now(0);
      },
      ::testing::ExitedWithCode(0), "^before$");
}

}  // namespace
