#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/system.h"

namespace {

// Whether the calling thread may take the round-robin real-time class (and goes back to normal).
bool may_take_real_time() {
  sched_param real_time{};
  real_time.sched_priority = 5;
  if (::sched_setscheduler(0, SCHED_RR, &real_time) != 0) return false;
  sched_param normal{};
  ::sched_setscheduler(0, SCHED_OTHER, &normal);
  return true;
}

// Whether a program run from the calling thread may take it: chrt, which runs `true` in the class.
bool program_may_take_real_time() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("chrt", "chrt", "--rr", "5", "true", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The thread that gave the class up, the threads it starts and the programs they run cannot take
// it, as root too (CI runs as root), where it is otherwise there for the taking. Checked in a
// process of its own: the limit that it sets is the whole process's, for good.
void forgo_and_check() {
  platform::forgo_real_time();
  bool from_thread = true, program_from_thread = true;
  std::thread([&] {
    from_thread = may_take_real_time();
    program_from_thread = program_may_take_real_time();
  }).join();
  std::_Exit(may_take_real_time() || program_may_take_real_time() || from_thread || program_from_thread ? 1 : 0);
}

TEST(Scheduling, AThreadThatForwentTheRealTimeClassesCannotTakeOneNorCanWhatItStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(forgo_and_check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
