/*
 * Checks decode_gbk, which turns GBK bytes into UTF-8 text and returns a result holding either
 * that text or an error message. The tests cover the one-, two- and four-byte forms, round trips
 * through encode_gbk, and refusals whose message names the byte offset where the failing sequence
 * starts.
 */
#include <gtest/gtest.h>

#include "platform/gbk.h"
#include "test_support.h"

namespace platform {
namespace {

TEST(GbkDecode, DecodesOneTwoAndFourByteForms) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  // Each case's bytes must decode to exactly the UTF-8 shown. The empty string decodes to the
  // empty string, and ASCII, CR and LF pass through unchanged.
  const Case cases[] = {
      {"", ""},
      {"abc 1-3-4\r\n", "abc 1-3-4\r\n"},
      {"\xD6\xD0\xCE\xC4", "中文"},
      {"\xC9\xCF\xB0\xF1x", "上榜x"},
      {"\x80", "€"},
      {"a\x80\xD6\xD0", "a€中"},
      {"\x81\x30\x81\x30", "\xC2\x80"},          // four bytes: U+0080
      {"\x90\x30\x81\x30", "\xF0\x90\x80\x80"},  // four bytes: U+10000
  };
  for (const auto& c : cases) {
    const auto decoded = decode_gbk(c.bytes);
    // ASSERT ends the test at the first failure, so dereferencing decoded on the next line never
    // reads an error result.
    ASSERT_TRUE(decoded) << testsupport::to_hex(c.bytes) << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.utf8) << testsupport::to_hex(c.bytes);
  }
}

TEST(GbkDecode, RoundTripsWhatTheEncoderWrites) {
  for (std::string text : {"D:\\通达信\\new_tdx", "短线交易次日就走席位统计", "€·—"}) {
    const auto encoded = encode_gbk(text);
    ASSERT_TRUE(encoded) << encoded.error();
    const auto decoded = decode_gbk(*encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, text);
  }
}

TEST(GbkDecode, RefusesMalformedAndCutOffSequencesNamingTheOffset) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The offset is where the failing sequence starts. In the second case bytes 0 and 1 form one
  // character, so the lone lead byte at 2 is reported. In the cut-off four-byte case the whole
  // sequence begins at 0, so 0 is reported.
  const Case cases[] = {
      {"ab\xFF", "malformed GBK sequence at byte 2"},
      {"\xD6\xD0\xD6", "malformed GBK sequence at byte 2"},              // cut off after the lead byte
      {"x\x81\x20", "malformed GBK sequence at byte 1"},                 // trail byte out of range
      {"\x81\x30\x81", "malformed GBK sequence at byte 0"},              // four-byte form cut off
      {"\xD6\xD0\xFE\x39\xFE\x39", "malformed GBK sequence at byte 2"},  // beyond the four-byte ranges
  };
  for (const auto& c : cases) {
    const auto decoded = decode_gbk(c.bytes);
    ASSERT_FALSE(decoded) << testsupport::to_hex(c.bytes);
    EXPECT_EQ(decoded.error(), c.error) << testsupport::to_hex(c.bytes);
  }
}

}  // namespace
}  // namespace platform
