/*
 * Checks window_text. It cuts UTF-8 text to a number of UTF-16 units, replaces malformed bytes
 * with U+FFFD and stops at the first NUL.
 */
#include <gtest/gtest.h>

#include "platform/desktop.h"

namespace platform::desktop {
namespace {

// Concatenates n copies; an n of zero or less gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(WindowText, IsCutInUtf16UnitsAsAWindowsProgramReadsIt) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t max_units;
    std::string expected;
  };
  // The cases show that titles keep 511 units and class names 255. Text of 509 units plus a
  // two-unit pair needs 511 units and fits. 510 units leave room for only one half of the pair,
  // which becomes U+FFFD.
  const Case cases[] = {
      {"short text unchanged", "[分析图表-示例股份]", kTitleUnits, "[分析图表-示例股份]"},
      {"ASCII cut at 511", std::string(600, 'a'), kTitleUnits, std::string(511, 'a')},
      {"class cut at 255", std::string(300, 'c'), kClassNameUnits, std::string(255, 'c')},
      {"CJK counts one unit each", repeat("中", 600), kTitleUnits, repeat("中", 511)},
      {"a pair that fits whole", std::string(509, 'a') + emoji + "b", kTitleUnits, std::string(509, 'a') + emoji},
      {"a pair cut in half", std::string(510, 'a') + emoji, kTitleUnits, std::string(510, 'a') + fffd},
      {"NUL ends the text", std::string("abc\0def", 7), kTitleUnits, "abc"},
      {"malformed bytes", "a\xFF\xC3z", kTitleUnits, "a" + fffd + fffd + "z"},
      {"empty", "", kTitleUnits, ""},
      {"nothing allowed", "abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(window_text(c.bytes, c.max_units), c.expected) << c.name;
}

}  // namespace
}  // namespace platform::desktop
