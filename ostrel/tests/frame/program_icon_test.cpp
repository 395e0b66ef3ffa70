#include "frame/program_icon.h"

#include <gtest/gtest.h>

#include "frame/app_context.h"
#include "platform/image.h"

namespace ostrel {
namespace {

TEST(ProgramIcon, IsARedGlyphOnTransparency) {
  const auto rgba = program_icon_rgba(16);
  ASSERT_EQ(rgba.size(), 1024u);
  int red = 0, clear = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) ++clear;
    if (rgba[i + 3] == 255 && rgba[i] > 200 && rgba[i + 1] < 64) ++red;
  }
  EXPECT_GT(red, 30);
  EXPECT_GT(clear, 60);
  EXPECT_EQ(red + clear, 256);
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
