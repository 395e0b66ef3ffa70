// Reading the trading terminal's window titles: the stock name of an analysis or minute chart,
// and the security code and date of the history minute-chart dialog. Pure functions of the
// title: no state, no failure; the title is data only.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The normalised stock name of a chart title, or none when none of the title shapes matches.
// Shapes, tried in this order, each searched anywhere in the title (leftmost match):
// "[分析图表 - name]", "【分时 — name】" (dash: - － — –), then "name 分析图表" or "name 分时".
// A shape that matches with an empty name gives the empty text, not none.
std::optional<std::string> parse_chart_title(std::string_view title);

// Canonical form of a stock name: U+3000 and the full-width forms U+FF01..U+FF5E become their
// ASCII characters, every ASCII space is removed, Unicode white space is trimmed from both ends.
// Idempotent. Ill-formed UTF-8 is read as U+FFFD.
std::string normalize_stock_name(std::string_view name);

// The history dialog's security code: the text between the title's first "(" and its last ")"
// on one line (greedy "\((.*)\)"), or none when there is no such pair.
std::optional<std::string> dialog_security_code(std::string_view title);

// The history dialog's date "YYYY-MM-DD" from the first "YYYY年MM月DD日" of the title (any
// Unicode decimal digits, taken unchanged), or none.
std::optional<std::string> dialog_date(std::string_view title);

}  // namespace ostrel
