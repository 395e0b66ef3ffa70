#include <gtest/gtest.h>

#include <string>

#include "overlay/amount.h"

namespace ostrel {
namespace {

// A literal with its NUL bytes kept.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(FormatAmount, ShowsUnitsAndRoundsHalvesToEven) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"123456789", "1.23亿"},
      {"100000000", "1.00亿"},
      {"1e9", "10.00亿"},
      {"99999999", "10000万"},
      {"12345.678", "1万"},
      {"25000", "2万"},
      {"35000", "4万"},
      {"9999.5", "10000"},
      {"0.5", "0"},
      {"1.5", "2"},
      {"2.5", "2"},
      {"  +12  ", "12"},
      {"-123456", "-123456"},
      {"-0.3", "-0"},
      {"-0", "-0"},
      {"112500000", "1.12亿"},  // 1.125 exactly: a half, to even
      {"113500000", "1.14亿"},  // 1.135 is stored a little above the half
      {"100500000", "1.00亿"},  // 1.005 is stored a little below it
      {"9999.4999", "9999"},
      {"1.", "1"},
      {".5", "0"},
      {"5e-1", "0"},
      {"1E4", "1万"},
      {"1e+8", "1.00亿"},
      {"-1e9", "-1000000000"},  // negative values never carry a unit
      {"\t12\u3000", "12"},
      {"\u00A0\u2003-7\r\n", "-7"},
      // Invalid numbers.
      {"", "--"},
      {"   ", "--"},
      {"NULL", "--"},
      {"null", "--"},
      {" Null ", "--"},
      {"nul", "--"},
      {"abc", "--"},
      {"1,234", "--"},
      {"12 34", "--"},
      {"12万", "--"},
      {"0x10", "--"},
      {"+-1", "--"},
      {"--1", "--"},
      {".", "--"},
      {"-.", "--"},
      {"1e", "--"},
      {"1e+", "--"},
      {"e5", "--"},
      {"１２３", "--"},  // full-width digits
      {"nan(1)", "--"},
      {"infinit", "--"},
      {bytes("1\0" "2"), "--"},
      {bytes("1\0"), "--"},
      // Out of the double range and the words.
      {"1e400", "inf亿"},
      {"1e-400", "0"},
      {"-1e400", "-inf"},
      {"1e999999999999999999999999", "inf亿"},
      {"0e999999999999999999999999", "0"},
      {"0." + std::string(500, '0') + "1e505", "1万"},
      {"1" + std::string(400, '0'), "inf亿"},
      {"4.9e-324", "0"},
      {"inf", "inf亿"},
      {"+Infinity", "inf亿"},
      {"-inf", "-inf"},
      {"-INF", "-inf"},
      {"nan", "NaN"},
      {"NaN", "NaN"},
      {"-nan", "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_amount(c.text), c.shown) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace ostrel
