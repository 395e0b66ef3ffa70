/*
 * Converts the text of a JSON number to a json value and a double. Text without ".", "e" or "E" is
 * tried as int64, then as uint64. Anything else, including integers beyond both ranges, goes
 * through from_chars to a double. A range error is settled by decimal_exponent: a number with a
 * leading-digit exponent of 0 or more is refused, and a smaller one becomes zero with its sign.
 */
#include "client/json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillet {
namespace {

using nlohmann::json;

// The power of ten of a decimal number's leading non-zero digit (1.5e3 -> 3, 0.02 -> -2), the
// exponent saturated; 0 when every digit is zero.
long decimal_exponent(std::string_view text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  long integer_digits = 0, lead = 0;
  bool found = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++integer_digits)
    if (!found && text[i] != '0') found = true, lead = -integer_digits;
  if (found) lead += integer_digits - 1;
  if (i < text.size() && text[i] == '.')
    for (long place = 1; ++i < text.size() && text[i] >= '0' && text[i] <= '9'; ++place)
      if (!found && text[i] != '0') found = true, lead = -place;
  if (!found) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const bool negative = ++i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    long exponent = 0;
    // Clamping at 10^9 keeps a long exponent text such as "1e99999999999" from overflowing.
    for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000L);
    lead += negative ? -exponent : exponent;
  }
  return lead;
}

}  // namespace

std::optional<JsonNumber> json_number(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // "18446744073709551616" fits neither integer type and falls through to the double path.
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i = 0;
    if (auto [end, ec] = std::from_chars(first, last, i); ec == std::errc() && end == last)
      return JsonNumber{json(i), static_cast<double>(i)};
    std::uint64_t u = 0;
    if (auto [end, ec] = std::from_chars(first, last, u); ec == std::errc() && end == last)
      return JsonNumber{json(u), static_cast<double>(u)};
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(first, last, d);
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Reported for a value too small for a double as well: only a large one is refused.
    if (decimal_exponent(text) >= 0) return std::nullopt;
    d = text.starts_with('-') ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(d)) {
    return std::nullopt;
  }
  return JsonNumber{json(d), d};
}

}  // namespace quillet
