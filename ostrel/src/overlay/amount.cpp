#include "overlay/amount.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/text.h"

namespace ostrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the number grammar by hand: the library readers each accept more than it allows (hex,
// "nan(...)", locale-dependent points) or refuse part of it (a leading "+").
std::optional<double> parse_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto sign = [negative](double value) { return negative ? -value : value; };
  if (text.size() <= 8) {
    const std::string word = platform::ascii_lower(text);
    if (word == "inf" || word == "infinity") return sign(std::numeric_limits<double>::infinity());
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  }

  std::size_t pos = 0;
  const auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return text.substr(start, pos - start);
  };
  const std::string_view whole = digits();
  std::string_view fraction;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fraction = digits();
  }
  if (whole.empty() && fraction.empty()) return std::nullopt;

  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    const std::string_view exponent_digits = digits();
    if (exponent_digits.empty()) return std::nullopt;
    constexpr std::int64_t kSaturated = 1'000'000'000'000'000;  // far beyond any double
    for (const char c : exponent_digits) exponent = std::min(kSaturated, exponent * 10 + (c - '0'));
    if (exponent_negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  // Significant digits D and the decimal exponent E of the value 0.D x 10^E.
  std::string significant(whole);
  significant.append(fraction);
  const std::size_t leading_zeros = std::min(significant.find_first_not_of('0'), significant.size());
  if (leading_zeros == significant.size()) return sign(0.0);
  const std::size_t last = significant.find_last_not_of('0');
  const std::int64_t scale =
      exponent + static_cast<std::int64_t>(whole.size()) - static_cast<std::int64_t>(leading_zeros);
  // Out here the value is beyond the largest double or below half the smallest.
  if (scale > 400) return sign(std::numeric_limits<double>::infinity());
  if (scale < -400) return sign(0.0);

  std::string normal = "0.";
  normal.append(significant, leading_zeros, last + 1 - leading_zeros);
  normal += 'e';
  normal += std::to_string(scale);
  double value = 0;
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (error == std::errc::result_out_of_range)
    value = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  else if (error != std::errc() || end != normal.data() + normal.size())
    return std::nullopt;
  return sign(value);
}

// Fixed notation, correctly rounded from the binary value (halves to even), whatever the locale.
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string format_amount(std::string_view text) {
  const std::string_view trimmed = platform::trim_white_space(text);
  if (trimmed.empty() || platform::iequals_ascii(trimmed, "null")) return "--";
  const std::optional<double> value = parse_number(trimmed);
  if (!value) return "--";
  const double x = *value;
  if (x >= 100000000.0) return fixed(x / 100000000.0, 2) + "亿";
  if (x >= 10000.0) return fixed(x / 10000.0, 0) + "万";
  return fixed(x, 0);
}

}  // namespace ostrel
