/*
 * Checks encode_gbk, which turns UTF-8 text into GBK bytes, against fixed hex strings, against the
 * iconv command, and on input it must refuse.
 */
#include "platform/gbk.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace platform {
namespace {

struct Case {
  std::string utf8;
  std::string gbk_hex;
};

TEST(Gbk, EncodesAsciiAndChineseToKnownBytes) {
  const Case cases[] = {
      {"", ""},
      {"abc 1-3-4", "61626320312D332D34"},
      {"上榜日标记1-3-4", "C9CFB0F1C8D5B1EABCC7312D332D34"},
      {"序列", "D0F2C1D0"},
  };
  for (const auto& c : cases) {
    const auto encoded = encode_gbk(c.utf8);
    ASSERT_TRUE(encoded) << c.utf8 << ": " << encoded.error();
    EXPECT_EQ(testsupport::to_hex(*encoded), c.gbk_hex) << c.utf8;
  }
}

TEST(Gbk, AgreesWithTheIconvCommand) {
  for (std::string text : {"湖里大道", "大连黄河路", "短线交易次日就走席位统计", "散户3日买席位数", "€·—"}) {
    // The text reaches iconv on standard input, so the test needs iconv installed and exiting with
    // 0. Both outputs are compared as hex so that a mismatch prints readably.
    const auto command = testsupport::run_command({"iconv", "-f", "UTF-8", "-t", "GBK"}, {.input = text});
    ASSERT_EQ(command.exit_code, 0) << command.err;
    const auto encoded = encode_gbk(text);
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(testsupport::to_hex(*encoded), testsupport::to_hex(command.out)) << text;
  }
}

TEST(Gbk, RefusesWhatItCannotEncode) {
  // Each case ends in bytes the encoder must refuse: a four-byte UTF-8 sequence, a lone 0xFF byte,
  // and a three-byte sequence cut off after two bytes. Every error text must contain the word
  // "byte".
  const std::string cases[] = {"a\xF0\x9F\x98\x80", "ab\xFF", "abc\xE4\xB8"};
  for (const auto& text : cases) {
    const auto encoded = encode_gbk(text);
    ASSERT_FALSE(encoded) << testsupport::to_hex(text);
    EXPECT_NE(encoded.error().find("byte"), std::string::npos) << encoded.error();
  }
}

}  // namespace
}  // namespace platform
