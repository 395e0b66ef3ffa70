// A JSON number converted from its own text, as the reply reader stores it.
#pragma once
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet {

struct JsonNumber {
  nlohmann::json value;  // an integer or a double, as the stored text is made from it
  double as_double = 0;  // the signal value's source
};

// `text` is a number the JSON grammar accepts. An integer without fraction or exponent that fits
// a signed or unsigned 64-bit integer stays an integer; any other number is the correctly rounded
// double (one too small for a double is zero, with its sign); none beyond the double range.
std::optional<JsonNumber> json_number(std::string_view text);

}  // namespace quillet
