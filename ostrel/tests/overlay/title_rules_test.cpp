#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// The rules as the engine reads their patterns, searched one after the other: the hand matchers
// must give what these give, on titles built from the pieces that matter to them.
class PatternRules {
 public:
  PatternRules() {
    for (const auto& shape : kShapes) shapes_.push_back(std::move(*platform::UnicodeRegex::compile(shape.first)));
  }
  std::optional<std::string> chart(const std::string& title) const {
    for (std::size_t i = 0; i < kShapes.size(); ++i)
      if (const auto groups = shapes_[i].search(title))
        return normalize_stock_name((*groups)[kShapes[i].second].value_or(""));
    return nullopt;
  }
  std::optional<std::string> code(const std::string& title) const {
    if (const auto groups = code_.search(title)) return (*groups)[1].value_or("");
    return nullopt;
  }

 private:
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> kShapes = {{
      {R"(\[(分析图表|分时)\s*[-－—–]\s*(.*?)\])", 2},
      {R"(【(分析图表|分时)\s*[-－—–]\s*(.*?)】)", 2},
      {R"((.+?)\s+(分析图表|分时))", 1},
  }};
  std::vector<platform::UnicodeRegex> shapes_;
  platform::UnicodeRegex code_ = std::move(*platform::UnicodeRegex::compile(R"(\((.*)\))"));
};

TEST(TitleRules, AgreeWithThePatternsOnRandomTitles) {
  const PatternRules patterns;
  // White space of every kind the engine knows, the words and their halves, brackets, dashes and
  // their look-alikes, ill-formed and cut sequences.
  const std::string pieces[] = {" ", "\u3000", "\t", "\n", "\r", "\v", "\u0085", "\u00A0", "\u1680", "\u2028",
                                "\u2029", "\u202F", "\u205F", "\u200B", "甲", "a", "分时", "分析图表", "分", "析", "时",
                                "[", "]", "【", "】", "-", "—", "－", "–", "~", "(", ")", "(", ")", "()", "（", "）", "\xFF", "\xE5",
                                "\xE5\x88", "\xED\xA0\x80", "\xF0\x9F\x98\x80", "Ａ"};
  std::mt19937 random(20240305);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), length(1, 14);
  int charts = 0, codes = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string title;
    for (std::size_t n = length(random); n > 0; --n) title += pieces[piece(random)];
    const auto chart = patterns.chart(title);
    const auto code = patterns.code(title);
    charts += chart.has_value();
    codes += code.has_value();
    ASSERT_EQ(parse_chart_title(title), chart) << testing::PrintToString(title);
    ASSERT_EQ(dialog_security_code(title), code) << testing::PrintToString(title);
  }
  // The titles reach every rule often enough to mean something.
  EXPECT_GT(charts, 2000);
  EXPECT_GT(codes, 2000);
}

// Titles far longer than a window's that make a backtracking search retry the most: the engine
// here needs hours for the shorter of them and gives up on these, so that they read as none; the
// rules read them in one pass.
TEST(TitleRules, LongCraftedTitles) {
  const std::string blanks(std::size_t{1} << 19, ' ');
  EXPECT_EQ(parse_chart_title("x" + blanks + "y 分时"), "xy");
  EXPECT_EQ(parse_chart_title("[分时 -" + blanks + "y 分时"), "[分时-y");
  EXPECT_EQ(parse_chart_title("【分析图表—" + blanks + "x\n【分时-乙】"), "乙");
  EXPECT_EQ(parse_chart_title("分时" + blanks + "\n甲 分时"), "甲");
  EXPECT_EQ(dialog_security_code(std::string(std::size_t{1} << 20, '(') + "\n(a)"), "a");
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
