#include "store/stored_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quillet {
namespace {

using nlohmann::json;

// A double as the stored text gives it. nlohmann's own output ("1e-06", "2e+16", "100" for 1E2)
// is not that form, so the digits come from to_chars, whose shortest form reads back exactly.
std::string float_text(double x) {
  // The reader refuses numbers beyond the double range; a caller's infinity is stored as JSON has it.
  if (!std::isfinite(x)) return "null";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  char buffer[64];
  const double magnitude = std::fabs(x);
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // Shortest digits; the exponent without "+" and without leading zeros ("1e-06" -> "1e-6").
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '-') out += '-';
  exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

// A quoted, escaped JSON string, non-ASCII text unescaped. Invalid UTF-8 (never from the reader,
// which refuses it) is replaced rather than thrown on.
std::string string_json(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Compact JSON for an array or object kept in one cell. Written out by hand so that numbers
// inside it take the stored form too; object members come in byte order, as json keeps them.
void append_compact_json(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        out += string_json(key);
        out += ':';
        append_compact_json(out, member);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        append_compact_json(out, value[i]);
      }
      out += ']';
      break;
    }
    case json::value_t::string:
      out += string_json(value.get_ref<const std::string&>());
      break;
    case json::value_t::number_float:
      out += float_text(value.get<double>());
      break;
    case json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    default:
      out += "null";
      break;
  }
}

}  // namespace

std::string record_value_text(const nlohmann::json& row, std::string_view column) {
  const auto member = row.find(column);
  if (member == row.end()) return "NULL";
  return value_text(*member);
}

std::string value_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  append_compact_json(out, value);
  return out;
}

}  // namespace quillet
