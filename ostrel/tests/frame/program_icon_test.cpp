#include "frame/program_icon.h"

#include <gtest/gtest.h>

#include "frame/app_context.h"
#include "platform/image.h"

namespace ostrel {
namespace {

// A picture that reads on dark and light panels alike: a tile of its own colour, neither near
// black nor near white, with rounded corners; on it three white bars that rise to the right.
TEST(ProgramIcon, IsARisingChartOnATileThatStandsOutOnDarkAndLightPanels) {
  for (int size : kProgramIconSizes) {
    SCOPED_TRACE(size);
    const auto rgba = program_icon_rgba(size);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size * size * 4));
    const auto at = [&](int x, int y) { return &rgba[static_cast<std::size_t>((y * size + x) * 4)]; };
    int opaque = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4) opaque += rgba[i] == 255;
    EXPECT_GT(opaque, size * size * 85 / 100);
    EXPECT_EQ(at(0, 0)[3], 0);
    EXPECT_EQ(at(size - 1, size - 1)[3], 0);
    // The tile, left of the first bar and above it: a middle brightness, blue.
    const unsigned char* tile = at(size / 8, size / 2);
    const int brightness = (299 * tile[0] + 587 * tile[1] + 114 * tile[2]) / 1000;
    EXPECT_GT(brightness, 60);
    EXPECT_LT(brightness, 170);
    EXPECT_GT(tile[2], tile[0] + 80);
    // Each bar's height in white pixels, down its middle column.
    std::vector<int> heights;
    for (double middle : {4.5 / 16, 8.5 / 16, 12.5 / 16}) {
      const int x = static_cast<int>(middle * size);
      int white = 0;
      for (int y = size / 3; y < size; ++y)
        if (const unsigned char* p = at(x, y); p[3] == 255 && p[0] > 230 && p[1] > 230 && p[2] > 230) ++white;
      heights.push_back(white);
    }
    EXPECT_GT(heights[0], 0);
    EXPECT_LT(heights[0], heights[1]);
    EXPECT_LT(heights[1], heights[2]);
  }
}

TEST(ProgramIcon, TheIconFileHoldsTheFourSizesAndItsFirstImageIsTheWindowIcon) {
  const std::string_view ico = program_icon_ico();
  ASSERT_GE(ico.size(), 6u + 4 * 16);
  EXPECT_EQ(ico.substr(0, 6), std::string_view("\0\0\1\0\4\0", 6));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(ico[6 + 16 * i]), kProgramIconSizes[i]);
  auto first = platform::decode_ico_first_image(ico);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rgba, build_app_context().window_icon_rgba);
}

}  // namespace
}  // namespace ostrel
