/*
 * Tests UnicodeRegex through a helper that compiles a pattern and records a test failure when it
 * does not compile. The cases pin down several behaviours: \d and \s follow Unicode properties,
 * and the dot refuses only "\n". Groups come back as optional strings, and search is told apart
 * from match_prefix. Ill-formed UTF-8 is searched as U+FFFD, and a bad pattern's error text names
 * its status.
 */
#include <gtest/gtest.h>

#include "platform/unicode_regex.h"

namespace platform {
namespace {

UnicodeRegex compiled(std::string_view pattern) {
  auto regex = UnicodeRegex::compile(pattern);
  // The error text is read only when compilation failed, so it is streamed only then.
  EXPECT_TRUE(regex.has_value()) << (regex ? "" : regex.error());
  return std::move(*regex);
}

TEST(UnicodeRegex, ClassesFollowUnicodeProperties) {
  struct Case {
    std::string pattern, text;
    bool matches;
  };
  const Case cases[] = {
      {R"(^\d$)", "7", true},
      {R"(^\d$)", "\uFF17", true},  // full-width 7
      {R"(^\d$)", "\u0667", true},  // Arabic-Indic 7
      {R"(^\d$)", "x", false},
      {R"(^\s$)", "\u3000", true},
      {R"(^\s$)", "\u0085", true},
      {R"(^\s$)", "\v", true},
      {R"(^\s$)", "\u00A0", true},
      {R"(^\s$)", "\u2028", true},
      {R"(^\s$)", "\u200B", false},  // zero-width space has no White_Space property
      {R"(^\s$)", "\uFEFF", false},
      {"a.b", "a\rb", true},
      {"a.b", "a\u0085b", true},
      {"a.b", "a\u2028b", true},
      {"a.b", "a\u2029b", true},
      {"a.b", "a\nb", false},
      {"a.b", std::string("a\0b", 3), true},
      {"a.b", "a\U0001F600b", true},  // one whole character outside the basic plane
  };
  for (const Case& c : cases) {
    const UnicodeRegex regex = compiled(c.pattern);
    // PrintToString escapes control and non-ASCII bytes, so a failure shows which text it was.
    EXPECT_EQ(regex.search(c.text).has_value(), c.matches) << c.pattern << " on " << testing::PrintToString(c.text);
  }
}

TEST(UnicodeRegex, ReturnsTheLeftmostMatchWithItsGroups) {
  const UnicodeRegex regex = compiled("(x)|y(z?)");
  const auto groups = regex.search("ay-x");
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 3u);
  // In "ay-x" the match "y" at offset 1 comes before "x" at offset 3, so the second alternative
  // wins. Group 1 never ran and comes back as nullopt, while group 2's z? took part and matched
  // nothing, giving "".
  EXPECT_EQ((*groups)[0], "y");
  EXPECT_EQ((*groups)[1], std::nullopt);  // took no part
  EXPECT_EQ((*groups)[2], "");            // matched nothing
}

TEST(UnicodeRegex, MatchesAPrefixOnlyFromTheFirstCharacter) {
  const UnicodeRegex regex = compiled("(.+?) (x)");
  // The dot does not cross "\n", so nothing matches from the first character, while search finds
  // "ab x" further on.
  EXPECT_FALSE(regex.match_prefix("\nab x").has_value());
  EXPECT_TRUE(regex.search("\nab x").has_value());
  const auto groups = regex.match_prefix("ab x y x");
  ASSERT_TRUE(groups.has_value());
  // The lazy group stops at the first " x", so the prefix is "ab x" rather than the whole text.
  EXPECT_EQ((*groups)[0], "ab x");
  EXPECT_EQ((*groups)[1], "ab");
}

TEST(UnicodeRegex, SearchesIllFormedTextAsReplacementCharacters) {
  const UnicodeRegex regex = compiled("<(.*)>");
  const auto groups = regex.search("<a\xFF\xE4\xB8>");
  ASSERT_TRUE(groups.has_value());
  // "\xFF" is one bad byte and "\xE4\xB8" a cut three-byte sequence, each read as one U+FFFD,
  // which gives two.
  EXPECT_EQ((*groups)[1], "a\uFFFD\uFFFD");
}

TEST(UnicodeRegex, RefusesAMalformedPattern) {
  const auto regex = UnicodeRegex::compile("(unclosed");
  ASSERT_FALSE(regex.has_value());
  EXPECT_NE(regex.error().find("U_REGEX_MISMATCHED_PAREN"), std::string::npos) << regex.error();
}

TEST(UnicodeRegex, NoMatchGivesNone) { EXPECT_FALSE(compiled("abc").search("ab").has_value()); }

}  // namespace
}  // namespace platform
