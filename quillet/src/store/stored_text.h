// The text a reply's value is stored as. Every cell of both databases is TEXT, and the reply
// reader and the store must turn a value into the same text, so the rule lives here once.
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillet {

// The text stored for `column` of `row`: a string's content; "null", "true", "false"; integers
// that fit 64 bits in plain digits; other numbers as the shortest round-trip decimal, plainly
// with at least one fraction digit when 1e-5 <= |x| < 1e16 (zero: "0.0"), else as "1e-6"/"2e16";
// arrays and objects as compact JSON with keys in byte order; "NULL" when the member is missing.
std::string record_value_text(const nlohmann::json& row, std::string_view column);

// The text stored for a present member whose value is `value` (the rule above).
std::string value_text(const nlohmann::json& value);

}  // namespace quillet
