#include <gtest/gtest.h>

#include "platform/text.h"

namespace platform {
namespace {

TEST(CheckUtf8, AcceptsWellFormedAndRefusesIllFormed) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"龙虎榜 ✅ 🔄", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xE9", false},           // truncated
      {"\x80", false},              // lone continuation
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_utf8(c.bytes).has_value(), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8PrefixLength, CutsBeforeACharacterThatWouldNotFitWhole) {
  struct Case {
    std::string bytes;
    std::size_t max, length;
  };
  const Case cases[] = {
      {"abc", 5, 3},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"a\u9f99", 4, 4},
      {"a\u9f99b", 4, 4},
      {"a\u9f99b", 3, 1},
      {"a\u9f99b", 2, 1},
      {"a\U0001F600", 4, 1},
      {"a\U0001F600b", 5, 5},
      {"\u9f99", 0, 0},
      {"\u9f99", 1, 0},
      {"a\x80\x80\x80\x80", 4, 4},  // no character start within reach: not UTF-8, left to its check
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_prefix_length(c.bytes, c.max), c.length) << c.bytes << " " << c.max;
}

TEST(Utf8WholeLength, LeavesOutACharacterCutAtTheEnd) {
  struct Case {
    std::string bytes;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\u9f99", 4},
      {"a\xE9\xBE", 1},
      {"a\xE9", 1},
      {"a\xC3", 1},
      {"a\U0001F600", 5},
      {"a\xF0\x9F\x98", 1},
      {"a\x80\x80\x80", 4},  // no character start within reach: not UTF-8, left to its check
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_whole_length(c.bytes), c.length) << testing::PrintToString(c.bytes);
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string bytes, expected;
  };
  const Case cases[] = {
      {"ok", "ok"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
      {"\xE6\x97", "\uFFFD"},                  // truncated 3-byte sequence: one replacement
      {"\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // bad second byte: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"龙\xC3", "龙\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\r\n", "x"},
      {"\u3000中文\u3000", "中文"},
      {"\u00A0\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fz", "z"},
      {"\uFEFFbom", "\uFEFFbom"},  // a byte-order mark is not white space
      {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"},
      {"   ", ""},
      {"", ""},
      {" a\xFF ", "a\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(ReplaceAll, ReplacesNonOverlappingOccurrencesLeftToRight) {
  EXPECT_EQ(replace_all("x http://h:1 y http://h:1/z", "http://h:1", "[s]"), "x [s] y [s]/z");
  EXPECT_EQ(replace_all("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace platform
