// The main of the test binaries whose tests run copies of themselves (self_copy.h).
#include <gtest/gtest.h>

#include "platform/guard.h"
#include "self_copy.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (testsupport::in_self_copy()) platform::end_process_now(result);
  return result;
}
