#include "client/reply_rows.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(ToSignalValue, NearestFloatAndInfinityBeyondTheRange) {
  struct Case {
    double in;
    float out;
  };
  const Case cases[] = {
      {2.5, 2.5f},
      {16777217.0, 16777216.0f},
      {-0.1, -0.1f},
      {FLT_MAX, FLT_MAX},
      {0x1.fffffefp127, FLT_MAX},  // above FLT_MAX, nearer to it than to the next power of two
      {0x1.ffffffp127, INFINITY},
      {1e39, INFINITY},
      {-1e300, -INFINITY},
  };
  for (const auto& c : cases) EXPECT_EQ(to_signal_value(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quillet
