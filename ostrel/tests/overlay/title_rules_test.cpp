#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>

#include "platform/unicode_regex.h"
#include "overlay/title_rules.h"

namespace ostrel {
namespace {

using std::nullopt;

// A literal with its NUL bytes kept.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

struct Case {
  std::string input;
  std::optional<std::string> expected;
};

TEST(ParseChartTitle, TakesTheNameOfTheFirstShapeThatMatches) {
  const Case cases[] = {
      {"[分析图表-示例股份]", "示例股份"},
      {"【分时—示例股份】", "示例股份"},                           // em dash
      {"[分时 － 示例股份]", "示例股份"},                          // full-width hyphen
      {"[分析图表–示例股份]", "示例股份"},                        // en dash
      {"【分析图表-示例股份】", "示例股份"},
      {"通达信 [分析图表\u3000-\u3000示例股份] 日线", "示例股份"},  // U+3000 is white space
      {"[分析图表 - ]", ""},                                       // an empty name, not none
      {"[分时-]", ""},
      {"[分析图表-示例 ]", "示例"},
      {"[分析图表-甲]乙]", "甲"},                                  // lazy: the first closing bracket
      {"[分时-甲][分析图表-乙]", "甲"},                            // the leftmost match decides
      {"【分时-乙】[分时-甲]", "甲"},                              // square brackets are tried first
      {"示例甲 分时 [分析图表-示例乙]", "示例乙"},                 // shape order beats position
      {"[分析图表-示例】", nullopt},                               // mixed brackets
      {"[分析图表-示例\n股份]", nullopt},                          // a line feed breaks the name
      {"[分析图表-示例\r股份]", "示例\r股份"},                     // only a line feed does
      {"[分析图表~示例股份]", nullopt},                            // a tilde is no dash
      {"示例 分时 [分析图表~示例股份]", "示例"},                   // the last shape still reads the front
      {"示例股份 分析图表", "示例股份"},
      {"示例 股份 分时", "示例股份"},
      {"示例股份\u3000分时", "示例股份"},
      {"甲 分时 乙 分时", "甲"},                                   // lazy: the shortest front
      {"甲\n乙 分时", "乙"},                                      // the front cannot cross a line feed
      {"甲 \n分时", "甲"},                                        // the blanks can
      {"\n\n甲乙 丙 分时", "甲乙丙"},
      {"甲\t分时", "甲"},
      {"  分时", ""},                                              // a blank is a name, normalised away
      {"\u3000分时", nullopt},                                     // one blank cannot be both
      {"甲\xFF 分时", "甲\uFFFD"},
      {"甲 \xFF分时", nullopt},
      {"分析图表", nullopt},
      {"分时 示例股份", nullopt},                                  // the word at the very start
      {"示例股份分析图表", nullopt},                               // no white space before the word
      {"示例股份 日线", nullopt},
      {"", nullopt},
      {"[分时-ＡＢ\u3000示例]", "AB示例"},                         // the name comes normalised
      {"[分析图表-示\xFF例]", "示\uFFFD例"},
      {bytes("[分析图表-示\0例]"), bytes("示\0例")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_chart_title(c.input), c.expected) << testing::PrintToString(c.input);
}

TEST(ParseChartTitle, SurvivesLongBlankTitles) {
  // A window title is cut at 511 UTF-16 units; blanks around the words make the lazy shape
  // backtrack the most.
  const std::string blanks(509, ' ');
  EXPECT_EQ(parse_chart_title(std::string(511, ' ')), nullopt);
  EXPECT_EQ(parse_chart_title("分时" + blanks), nullopt);
  EXPECT_EQ(parse_chart_title("甲" + blanks + "分时"), "甲");
  EXPECT_EQ(parse_chart_title("分时" + std::string(504, ' ') + "\n甲 分时"), "甲");
  EXPECT_EQ(parse_chart_title("分时" + std::string(505, '\n') + "甲 分时"), "甲");
}

// The checks that skip the search when a title cannot match must never change a result: compare
// with the three shapes searched one after the other, on titles built from the pieces that
// matter to them.
TEST(ParseChartTitle, ShortcutsAgreeWithThePlainSearch) {
  const std::array<std::pair<std::string, std::size_t>, 3> shapes = {{
      {R"(\[(分析图表|分时)\s*[-－—–]\s*(.*?)\])", 2},
      {R"(【(分析图表|分时)\s*[-－—–]\s*(.*?)】)", 2},
      {R"((.+?)\s+(分析图表|分时))", 1},
  }};
  std::vector<platform::UnicodeRegex> regexes;
  for (const auto& shape : shapes) regexes.push_back(std::move(*platform::UnicodeRegex::compile(shape.first)));
  const auto plain = [&](const std::string& title) -> std::optional<std::string> {
    for (std::size_t i = 0; i < shapes.size(); ++i)
      if (const auto groups = regexes[i].search(title)) return normalize_stock_name((*groups)[shapes[i].second].value_or(""));
    return nullopt;
  };

  const std::string pieces[] = {" ", "\u3000", "\t", "\n", "\r", "\u0085", "\u2028", "甲", "分时", "分析图表", "分", "[", "]",
                                "【", "】", "-", "—", "\xFF", "\xE5", "Ａ"};
  std::mt19937 random(20240305);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), length(1, 9);
  int matched = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string title;
    for (std::size_t n = length(random); n > 0; --n) title += pieces[piece(random)];
    const auto expected = plain(title);
    matched += expected.has_value();
    ASSERT_EQ(parse_chart_title(title), expected) << testing::PrintToString(title);
  }
  EXPECT_GT(matched, 1000);  // the titles reach every shape often enough to mean something
}

TEST(NormalizeStockName, MapsFullWidthFormsAndDropsSpaces) {
  const Case cases[] = {
      {"示例股份", "示例股份"},
      {"  ＡＢＣ  ", "ABC"},
      {"ＡＢ\u3000示例", "AB示例"},
      {"\uFF01\uFF10\uFF3A\uFF5E", "!0Z~"},         // the first and last of the full-width range
      {"\uFF5F\uFF61\uFF00\uFFE5", "\uFF5F\uFF61\uFF00\uFFE5"},  // past U+FF5E, or before U+FF01
      {"示 例 股 份", "示例股份"},
      {"\u3000\u3000", ""},
      {"\t示例\u00A0", "示例"},                     // white space at the ends goes
      {"示\t例\u00A0股", "示\t例\u00A0股"},           // inside it stays
      {"\u2003示例\u3000", "示例"},
      {"", ""},
      {"\xEF \xBC\x81", "\uFFFD\uFFFD\uFFFD"},       // ill-formed bytes cannot join across a space
  };
  for (const Case& c : cases) {
    const std::string once = normalize_stock_name(c.input);
    EXPECT_EQ(once, c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(normalize_stock_name(once), once) << "not idempotent on " << testing::PrintToString(c.input);
  }
}

TEST(DialogTitle, ReadsTheCodeAndTheDate) {
  struct DialogCase {
    std::string title;
    std::optional<std::string> code, date;
  };
  const std::string marker = " PageUp/Down:前后日 空格键:操作";
  const DialogCase cases[] = {
      {"历史分时 (600000) 2024年03月05日" + marker, "600000", "2024-03-05"},
      {"甲(600000) 乙(丙) 2024年03月05日", "600000) 乙(丙", "2024-03-05"},  // greedy code
      {"甲（600000） 2024年03月05日", nullopt, "2024-03-05"},                // full-width parentheses
      {"甲() 2024年03月05日", "", "2024-03-05"},
      {"(60\n0000) 2024年03月05日", nullopt, "2024-03-05"},
      {"(a)\n(b)", "a", nullopt},
      {"(600000) ２０２４年０３月０５日", "600000", "２０２４-０３-０５"},  // any decimal digits
      {"(600000) 2024年3月05日", "600000", nullopt},                        // one-digit month
      {"(600000) 2024年03月5日", "600000", nullopt},
      {"12024年03月05日 2025年01月02日", nullopt, "2024-03-05"},           // the leftmost date
      {"", nullopt, nullopt},
  };
  for (const DialogCase& c : cases) {
    EXPECT_EQ(dialog_security_code(c.title), c.code) << testing::PrintToString(c.title);
    EXPECT_EQ(dialog_date(c.title), c.date) << testing::PrintToString(c.title);
  }
}

}  // namespace
}  // namespace ostrel
