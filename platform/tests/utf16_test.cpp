/*
 * Checks that encode_utf16le writes UTF-8 of one to four bytes per character as low-byte-first
 * UTF-16. Each result is decoded back to the same text with a clean flag, and input that is not
 * UTF-8 is refused.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "test_support.h"

namespace platform {
namespace {

TEST(Utf16, EncodesEveryLengthOfUtf8LowByteFirst) {
  struct Case {
    std::string utf8;
    std::string hex;
  };
  const Case cases[] = {
      {"", ""},
      {"A\r\n", "41000D000A00"},
      {"é", "E900"},
      {"通达信", "1A90BE8FE14F"},
      {"\xF0\x9F\x98\x80", "3DD800DE"},  // U+1F600 as a surrogate pair
      {"\xEF\xBB\xBF", "FFFE"},          // U+FEFF is text like any other
  };
  for (const auto& c : cases) {
    const auto encoded = encode_utf16le(c.utf8);
    ASSERT_TRUE(encoded) << c.utf8;
    // U+1F600 becomes the pair D83D DE00, each unit written low byte first as "3DD800DE".
    EXPECT_EQ(testsupport::to_hex(*encoded), c.hex) << c.utf8;
    const auto back = decode_utf16le(*encoded);
    EXPECT_TRUE(back.clean);
    EXPECT_EQ(back.text, c.utf8);
  }
}

TEST(Utf16, RefusesTextThatIsNotUtf8) {
  // A bad byte, an encoded surrogate, an overlong "/" and a cut three-byte sequence.
  for (std::string bad : {"ab\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xE4\xB8"}) EXPECT_FALSE(encode_utf16le(bad)) << bad;
}

}  // namespace
}  // namespace platform
