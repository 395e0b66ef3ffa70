/*
 * Checks the text decoders: UTF-16 in both byte orders, UTF-8, decoding after sniffing a byte
 * order mark, and named charsets. Each returns DecodedText, which holds UTF-8 text with malformed
 * input replaced by U+FFFD. Its clean flag is false when any replacement was made.
 */
#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\uFFFD";

TEST(Encoding, Utf16DecodesPairsAndReplacesMalformedUnits) {
  struct Case {
    std::string le;  // UTF-16LE bytes; the same units are tried big-endian too
    std::string text;
    bool clean;
  };
  // Each malformed unit costs one U+FFFD and decoding resumes at the next unit. So a lead followed
  // by a whole pair loses only the lead, and an odd final byte counts as one malformed unit.
  const Case cases[] = {
      {"", "", true},
      {"A\0\xBE\x8F"s, "A\u8FBE", true},
      {"=\xD8\x00\xDE"s, "\U0001F600", true},  // surrogate pair
      {"\xFF\xFE"
       "a\0"s,
       "\uFEFFa", true},  // a mark is only dropped by sniffing
      {"\x00\xDC"
       "a\0"s,
       kFffd + "a", false},  // lone trail
      {"=\xD8"
       "a\0"s,
       kFffd + "a", false},                                  // lead followed by a plain unit, which is kept
      {"=\xD8=\xD8\x00\xDE"s, kFffd + "\U0001F600", false},  // lead followed by a whole pair
      {"=\xD8"s, kFffd, false},                              // lead at the end
      {"a\0b"s, "a" + kFffd, false},                         // odd final byte
      {"a"s, kFffd, false},
  };
  for (const auto& c : cases) {
    const DecodedText le = decode_utf16le(c.le);
    EXPECT_EQ(le.text, c.text) << testing::PrintToString(c.le);
    EXPECT_EQ(le.clean, c.clean) << testing::PrintToString(c.le);
    std::string be = c.le;
    // Swapping the bytes of each pair gives the big-endian form. An odd final byte stays where it
    // is, so the same expectations hold.
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    const DecodedText swapped = decode_utf16be(be);
    EXPECT_EQ(swapped.text, c.text) << testing::PrintToString(be);
    EXPECT_EQ(swapped.clean, c.clean) << testing::PrintToString(be);
  }
}

TEST(Encoding, Utf8ReplacesEachMaximalIllFormedSubsequence) {
  // A truncated three-byte sequence costs one U+FFFD, not one per byte, and the letter after it
  // survives. This plain decoder keeps a byte order mark as U+FEFF.
  EXPECT_EQ(decode_utf8("a\xE2\x82z\xFF").text, "a" + kFffd + "z" + kFffd);
  EXPECT_FALSE(decode_utf8("\xC0\xAF").clean);
  const DecodedText good = decode_utf8("\xEF\xBB\xBF\xE4\xB8\xAD");
  EXPECT_EQ(good.text, "\uFEFF\u4E2D");
  EXPECT_TRUE(good.clean);
}

TEST(Encoding, SniffingDropsTheMarkOrDecodesAllInTheFallback) {
  struct Case {
    std::string bytes;
    TextEncoding fallback;
    std::string text;
  };
  // A complete mark selects the decoding and is dropped, whatever the fallback says. Without one,
  // all bytes go to the fallback, so two ASCII letters read as UTF-16LE become the single unit
  // U+505B.
  const Case cases[] = {
      {"\xFF\xFE"
       "[\0P\0"s,
       TextEncoding::utf8, "[P"},
      {"\xFE\xFF\0[\0P"s, TextEncoding::utf16le, "[P"},
      {"\xEF\xBB\xBF[P"s, TextEncoding::utf16le, "[P"},
      {"\xEF\xBB\xBF"s, TextEncoding::utf16le, ""},
      {"\xEF\xBB"s, TextEncoding::utf16le, "\uBBEF"},  // too short for the UTF-8 mark
      {"[\0P\0"s, TextEncoding::utf16le, "[P"},
      {"[P"s, TextEncoding::utf16le, "\u505B"},  // UTF-8 text without a mark read as UTF-16LE
      {"[P"s, TextEncoding::utf8, "[P"},
      {"\xFF"s, TextEncoding::utf16le, kFffd},
      {""s, TextEncoding::utf16be, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_with_bom_sniffing(c.bytes, c.fallback).text, c.text) << testing::PrintToString(c.bytes);
  // A lone 0xFF is too short for any mark; a full UTF-8 mark reports a length of 3 bytes.
  EXPECT_FALSE(sniff_byte_order_mark("\xFF"));
  EXPECT_EQ(sniff_byte_order_mark("\xEF\xBB\xBFx")->length, 3u);
}

TEST(Encoding, AnyCharsetTheConverterKnowsWithBadBytesReplaced) {
  struct Case {
    std::string bytes, label, text;
    bool clean;
  };
  // Labels match with case ignored. Bytes that the charset cannot map become U+FFFD and clear the
  // clean flag.
  const Case cases[] = {
      {"\xBA\xFB\xC5\x40\xA4\xA4", "BIG5", "維護中", true},
      {"\xBA\xFB\xC5\x40\xA4\xA4", "big5", "維護中", true},
      {"\xC1\xA1\xFF\xB0\xCB", "euc-kr", "점\uFFFD검", false},
      {"\x83\x81\x83", "Shift_JIS", "メ\uFFFD", false},
      {"caf\xE9", "ISO-8859-15", "café", true},
      {"", "koi8-r", "", true},
  };
  for (const Case& c : cases) {
    auto decoded = decode_charset(c.bytes, c.label);
    ASSERT_TRUE(decoded) << c.label;
    EXPECT_EQ(decoded->text, c.text) << c.label;
    EXPECT_EQ(decoded->clean, c.clean) << c.label;
  }
  // An empty label, an unknown name, a label with a //-suffix and a path-like label are all
  // refused.
  for (const char* unknown : {"", "x-no-such-charset", "latin1//TRANSLIT", "UTF-8//IGNORE", "../../etc/x"})
    EXPECT_FALSE(decode_charset("abc", unknown)) << unknown;
}

}  // namespace
}  // namespace platform
