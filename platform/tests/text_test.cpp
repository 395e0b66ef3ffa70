#include <gtest/gtest.h>

#include <random>
#include <string>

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

// A needle that almost matches at every place of a long text (an address masked in a reply that
// repeats its start): the search at each place must not compare the whole needle again. The
// library's search needs half an hour here.
TEST(ReplaceAll, ALongNeedleThatAlmostMatchesEverywhere) {
  const std::size_t before = std::size_t{16} << 20;
  const std::string needle = std::string((std::size_t{4} << 20) - 1, 'a') + "b";
  const std::string text = std::string(before, 'a') + needle + "a";
  const std::string replaced = replace_all(text, needle, "[s]");
  EXPECT_EQ(replaced.size(), before + 4);
  EXPECT_EQ(replaced.substr(before), "[s]a");
  EXPECT_EQ(replaced.find_first_not_of('a'), before);
  EXPECT_EQ(find_text(text, std::string(needle.size() - 1, 'a') + "c"), std::string_view::npos);
}

// Against the library's search, on texts and needles of few letters so that partial matches,
// periods and occurrences abound; needles short and long, every starting offset.
TEST(FindText, FindsWhatTheLibrarySearchFinds) {
  std::mt19937 random(20260311);
  const auto word = [&](std::size_t length, char letters) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += static_cast<char>('a' + random() % letters);
    return out;
  };
  for (int round = 0; round < 4000; ++round) {
    const char letters = static_cast<char>(1 + round % 3);
    std::string needle = word(1 + random() % (round % 2 ? 8 : 200), letters);
    // Periodic needles: a short word repeated, sometimes with a different last letter.
    if (round % 5 == 0) {
      const std::string unit = word(1 + random() % 4, letters);
      needle.clear();
      while (needle.size() < 70 + random() % 100) needle += unit;
      if (round % 10 == 0) needle.back() = 'c';
    }
    std::string text = word(random() % 600, letters);
    if (round % 3 == 0) text.insert(random() % (text.size() + 1), needle);
    for (std::size_t from = 0; from <= text.size() + 1; from += 1 + random() % 7)
      ASSERT_EQ(find_text(text, needle, from), std::string_view(text).find(needle, from))
          << "text " << text << " needle " << needle << " from " << from;
  }
  EXPECT_EQ(find_text("abc", "", 1), 1u);
  EXPECT_EQ(find_text("abc", "", 4), std::string_view::npos);
  EXPECT_EQ(find_text("ab", "abc"), std::string_view::npos);
}

}  // namespace
}  // namespace platform
