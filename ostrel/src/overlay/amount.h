// The overlay's display form of a seat's buy or sell amount.
#pragma once
#include <string>
#include <string_view>

namespace ostrel {

// The amount text as shown: "--" for an empty, blank, "null" (any case) or malformed text;
// from 10^8 up the value in 亿 with two decimals ("1.23亿"); from 10^4 up in 万 without
// decimals ("2万"); below that (negative values and NaN included) the value without decimals.
// Numbers are plain decimals with an optional sign, point and exponent, or inf, infinity, nan in
// any case; blanks around them are ignored. Rounding is to nearest from the exact binary value,
// halves to even; any NaN shows as "NaN", infinities as "inf亿" and "-inf".
std::string format_amount(std::string_view text);

}  // namespace ostrel
