#include "overlay/title_rules.h"

#include <array>

#include "platform/text.h"
#include "platform/unicode_regex.h"

namespace ostrel {
namespace {

struct TitleShape {
  std::string_view pattern;
  std::size_t name_group;
};

// The exact pattern texts; their order decides between shapes.
constexpr std::array<TitleShape, 3> kTitleShapes{{
    {R"(\[(分析图表|分时)\s*[-－—–]\s*(.*?)\])", 2},
    {R"(【(分析图表|分时)\s*[-－—–]\s*(.*?)】)", 2},
    {R"((.+?)\s+(分析图表|分时))", 1},
}};
constexpr std::string_view kCodePattern = R"(\((.*)\))";
constexpr std::string_view kDatePattern = R"((\d{4})年(\d{2})月(\d{2})日)";

// The patterns are fixed texts, compiled once and shared by every caller; a pattern the engine
// refused would match nothing.
std::optional<platform::UnicodeRegex> compile_or_none(std::string_view pattern) {
  auto regex = platform::UnicodeRegex::compile(pattern);
  if (!regex) return std::nullopt;
  return std::move(*regex);
}

const std::array<std::optional<platform::UnicodeRegex>, 3>& title_regexes() {
  static const auto regexes = [] {
    std::array<std::optional<platform::UnicodeRegex>, 3> out;
    for (std::size_t i = 0; i < kTitleShapes.size(); ++i) out[i] = compile_or_none(kTitleShapes[i].pattern);
    return out;
  }();
  return regexes;
}

std::optional<platform::UnicodeRegex::Groups> search(const std::optional<platform::UnicodeRegex>& regex,
                                                     std::string_view text) {
  if (!regex) return std::nullopt;
  return regex->search(text);
}

std::string group_text(const platform::UnicodeRegex::Groups& groups, std::size_t index) {
  return index < groups.size() && groups[index] ? *groups[index] : std::string();
}

constexpr std::string_view kWords[] = {"分析图表", "分时"};

bool has_word(std::string_view title) {
  for (const std::string_view word : kWords)
    if (title.find(word) != std::string_view::npos) return true;
  return false;
}

// True when white space stands right before one of the words somewhere in the title: the last
// shape cannot match otherwise.
bool has_blank_before_word(std::string_view title) {
  for (const std::string_view word : kWords) {
    for (std::size_t at = title.find(word); at != std::string_view::npos; at = title.find(word, at + 1)) {
      if (at == 0) continue;
      const std::string_view before = title.substr(0, at);
      const std::string_view trimmed = platform::trim_white_space(before);
      if (trimmed.empty() || trimmed.data() + trimmed.size() != before.data() + before.size()) return true;
    }
  }
  return false;
}

// The last shape's name cannot hold a line feed, so when a match starts inside a line, one also
// starts at the line's first character, and the plain search would take that one. Trying the
// shape at line starts only finds the same match without the plain search's retry at every
// position, whose backtracking grows with the cube of a blank line's length.
std::optional<platform::UnicodeRegex::Groups> search_by_lines(const std::optional<platform::UnicodeRegex>& regex,
                                                             std::string_view title) {
  if (!regex) return std::nullopt;
  for (std::size_t line = 0; line < title.size();) {
    if (title[line] != '\n')
      if (auto groups = regex->match_prefix(title.substr(line))) return groups;
    const std::size_t feed = title.find('\n', line);
    if (feed == std::string_view::npos) break;
    line = feed + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_chart_title(std::string_view title) {
  // Every shape needs a word literally, and the last one white space right before it: cheap
  // checks that spare most titles the search.
  if (!has_word(title)) return std::nullopt;
  const auto& regexes = title_regexes();
  for (std::size_t i = 0; i < kTitleShapes.size(); ++i) {
    const bool lazy_front = i == 2;
    if (lazy_front && !has_blank_before_word(title)) break;
    if (const auto groups = lazy_front ? search_by_lines(regexes[i], title) : search(regexes[i], title))
      return normalize_stock_name(group_text(*groups, kTitleShapes[i].name_group));
  }
  return std::nullopt;
}

std::string normalize_stock_name(std::string_view name) {
  const std::string text = platform::utf8_lossy(name);
  std::string out;
  out.reserve(text.size());
  // On well-formed UTF-8 the three-byte forms of U+3000 and U+FF01..U+FF5E cannot be part of
  // another character, so a byte scan finds exactly those characters.
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 == 0xE3 && i + 2 < text.size() && text[i + 1] == '\x80' && text[i + 2] == '\x80') {
      i += 3;  // U+3000 becomes a space, and spaces go
      continue;
    }
    if (b0 == 0xEF && i + 2 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && cp >= 0xFF01 && cp <= 0xFF5E) {
        out.push_back(static_cast<char>(cp - 0xFEE0));
        i += 3;
        continue;
      }
    }
    if (b0 != ' ') out.push_back(text[i]);
    ++i;
  }
  return std::string(platform::trim_white_space(out));
}

std::optional<std::string> dialog_security_code(std::string_view title) {
  static const auto regex = compile_or_none(kCodePattern);
  const auto groups = search(regex, title);
  if (!groups) return std::nullopt;
  return group_text(*groups, 1);
}

std::optional<std::string> dialog_date(std::string_view title) {
  static const auto regex = compile_or_none(kDatePattern);
  const auto groups = search(regex, title);
  if (!groups) return std::nullopt;
  return group_text(*groups, 1) + "-" + group_text(*groups, 2) + "-" + group_text(*groups, 3);
}

}  // namespace ostrel
