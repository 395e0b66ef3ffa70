/*
 * Tests record_value_text, which turns one field of a JSON record into stored text: strings
 * without quotes, null and booleans as their JSON words, numbers as the cases below show, and
 * arrays and objects as compact JSON, with a missing key giving NULL.
 */
#include "store/stored_text.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using nlohmann::json;

TEST(RecordValueText, TextOfEachJsonValue) {
  struct Case {
    std::string json_value;
    std::string text;
  };
  // Integers stay exact from the 64-bit signed minimum to the unsigned maximum and become doubles
  // past either end; doubles keep .0 when whole, take exponent form below 1e-5 and for 2e16 but
  // not 9999999999999998.0, and nested object keys sort by bytes, so Z precedes é.
  const Case cases[] = {
      {R"("a\"b \u4e2d")", "a\"b 中"},
      {R"("")", ""},
      {R"("null")", "null"},
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"7", "7"},
      {"-0", "0"},
      {"100", "100"},
      {"7.0", "7.0"},
      {"1E2", "100.0"},
      {"1e3", "1000.0"},
      {"12345678.9", "12345678.9"},
      {"-2.5", "-2.5"},
      {"0.1", "0.1"},
      {"0.000001", "1e-6"},
      {"0.00001", "0.00001"},
      {"1.5e-7", "1.5e-7"},
      {"2E16", "2e16"},
      {"9999999999999998.0", "9999999999999998.0"},
      {"1e300", "1e300"},
      {"-1.7976931348623157e308", "-1.7976931348623157e308"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"[]", "[]"},
      {R"([1, 2.0, "x\n", {"b": 1e-7, "a": null}, []])", R"([1,2.0,"x\n",{"a":null,"b":1e-7},[]])"},
      {R"({"é": {}, "Z": [true]})", R"({"Z":[true],"é":{}})"},
  };
  for (const auto& c : cases) {
    // Each value is wrapped as field v of an object, since the function reads a named field of a
    // record.
    const json row = json::parse(R"({"v": )" + c.json_value + "}");
    EXPECT_EQ(record_value_text(row, "v"), c.text) << c.json_value;
  }
  // The key lookup is case-sensitive, and an absent key gives NULL, unlike a JSON null, which
  // gives null.
  EXPECT_EQ(record_value_text(json{{"V", 1}}, "v"), "NULL");
  EXPECT_EQ(record_value_text(json::object(), "v"), "NULL");
}

}  // namespace
}  // namespace quillet
