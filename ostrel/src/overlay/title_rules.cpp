#include "overlay/title_rules.h"

#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/unicode_regex.h"

namespace ostrel {
namespace {

// The date's pattern is matched by the engine: it tries a fixed number of characters at each place.
constexpr std::string_view kDatePattern = R"((\d{4})年(\d{2})月(\d{2})日)";

// The pattern is a fixed text, compiled once and shared by every caller; a pattern the engine
// refused would match nothing.
std::optional<platform::UnicodeRegex> compile_or_none(std::string_view pattern) {
  auto regex = platform::UnicodeRegex::compile(pattern);
  if (!regex) return std::nullopt;
  return std::move(*regex);
}

std::optional<platform::UnicodeRegex::Groups> search(const std::optional<platform::UnicodeRegex>& regex,
                                                     std::string_view text) {
  if (!regex) return std::nullopt;
  return regex->search(text);
}

std::string group_text(const platform::UnicodeRegex::Groups& groups, std::size_t index) {
  return index < groups.size() && groups[index] ? *groups[index] : std::string();
}

// The chart and dialog rules are matched by hand, as the patterns
//   \[(分析图表|分时)\s*[-－—–]\s*(.*?)\]   【(分析图表|分时)\s*[-－—–]\s*(.*?)】
//   (.+?)\s+(分析图表|分时)                  \((.*)\)
// match (`\s` White_Space, `.` anything but a line feed, the leftmost match, lazy and greedy
// parts as written), in time linear in the title: a backtracking engine retries them at every
// place, and a title of blanks made that cost the square or the cube of its length.
//
// The title as the patterns read it: its characters, ill-formed UTF-8 read as U+FFFD, with the
// ends of the white-space runs and of the lines looked up once.
class TitleText {
 public:
  explicit TitleText(std::string_view title) : text_(platform::utf8_lossy(title)) {
    for (std::size_t i = 0; i < text_.size();) {
      const auto b0 = static_cast<unsigned char>(text_[i]);
      const std::size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
      char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
      for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text_[i + k]) & 0x3F);
      chars_.push_back(c);
      starts_.push_back(i);
      i += length;
    }
    const std::size_t n = chars_.size();
    starts_.push_back(text_.size());
    blank_end_.assign(n + 1, n);
    line_end_.assign(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
      blank_end_[i] = platform::is_unicode_white_space(chars_[i]) ? blank_end_[i + 1] : i;
      line_end_[i] = chars_[i] == U'\n' ? i : line_end_[i + 1];
    }
  }

  std::size_t size() const { return chars_.size(); }
  char32_t at(std::size_t i) const { return chars_[i]; }
  bool blank(std::size_t i) const { return i < size() && blank_end_[i] != i; }
  // The end of the white space that starts at `i` (`i` itself when none does).
  std::size_t blank_end(std::size_t i) const { return blank_end_[i]; }
  // The first line feed at or after `i`, else size().
  std::size_t line_end(std::size_t i) const { return line_end_[i]; }
  // Characters [from, to) as UTF-8.
  std::string text(std::size_t from, std::size_t to) const { return text_.substr(starts_[from], starts_[to] - starts_[from]); }
  // The length of 分析图表 (tried first) or 分时 at `i`; 0 when neither stands there.
  std::size_t word_at(std::size_t i) const {
    const auto holds = [&](std::u32string_view word) {
      return i + word.size() <= size() && std::u32string_view(chars_).substr(i, word.size()) == word;
    };
    return holds(U"分析图表") ? 4 : holds(U"分时") ? 2 : 0;
  }

 private:
  std::string text_;
  std::u32string chars_;
  std::vector<std::size_t> starts_, blank_end_, line_end_;
};

bool is_dash(char32_t c) { return c == U'-' || c == U'－' || c == U'—' || c == U'–'; }

// The name of the first match of "<open>word<blanks><dash><blanks><name><close>". After the word,
// the blanks can only end at the dash, and the name is the text up to the first closing
// bracket: giving back blanks would only move the start of a name that meets the same line
// feed or the same bracket.
std::optional<std::string> bracketed_name(const TitleText& t, char32_t open, char32_t close) {
  const std::size_t n = t.size();
  std::vector<std::size_t> next_close(n + 1, n);
  for (std::size_t i = n; i-- > 0;) next_close[i] = t.at(i) == close ? i : next_close[i + 1];
  for (std::size_t p = 0; p < n; ++p) {
    if (t.at(p) != open) continue;
    const std::size_t word = t.word_at(p + 1);
    if (word == 0) continue;
    const std::size_t dash = t.blank_end(p + 1 + word);
    if (dash == n || !is_dash(t.at(dash))) continue;
    const std::size_t name = t.blank_end(dash + 1);
    if (const std::size_t end = next_close[name]; end < t.line_end(name)) return t.text(name, end);
  }
  return std::nullopt;
}

// The name before "<blanks>word" at the start of a line: the shortest front (it cannot hold a
// line feed) followed by white space whose run ends at a word. Every place of one run ends at
// the same place, so a run that does not end at a word is passed whole. Only line starts are
// tried: a match that starts inside a line has one that starts at the line's first character.
std::optional<std::string> name_before_word(const TitleText& t) {
  const std::size_t n = t.size();
  for (std::size_t line = 0; line < n; line = t.line_end(line) + 1) {
    const std::size_t feed = t.line_end(line);
    for (std::size_t end = line + 1; end <= feed && end < n; ++end) {
      if (!t.blank(end)) continue;
      const std::size_t run_end = t.blank_end(end);
      if (t.word_at(run_end) != 0) return t.text(line, end);
      end = run_end - 1;
    }
  }
  return std::nullopt;
}

constexpr std::string_view kWords[] = {"分析图表", "分时"};

bool has_word(std::string_view title) {
  for (const std::string_view word : kWords)
    if (title.find(word) != std::string_view::npos) return true;
  return false;
}

// True when white space stands right before one of the words somewhere in the title: the last
// shape cannot match otherwise. The title's leading white space is found once: a word never
// starts inside a blank, so it ends before every word.
bool has_blank_before_word(std::string_view title) {
  const std::size_t leading = static_cast<std::size_t>(platform::trim_white_space(title).data() - title.data());
  for (const std::string_view word : kWords) {
    for (std::size_t at = title.find(word); at != std::string_view::npos; at = title.find(word, at + 1)) {
      if (at == 0) continue;
      const std::string_view before = title.substr(leading, at - leading);
      const std::string_view trimmed = platform::trim_white_space(before);
      if (trimmed.empty() || trimmed.data() + trimmed.size() != before.data() + before.size()) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> parse_chart_title(std::string_view title) {
  // Every shape needs a word literally, the first two their opening bracket and the last one
  // white space right before the word: cheap checks that spare most titles the rest.
  if (!has_word(title)) return std::nullopt;
  const bool square = title.find('[') != std::string_view::npos;
  const bool lenticular = title.find("【") != std::string_view::npos;
  const bool blank_before_word = has_blank_before_word(title);
  if (!square && !lenticular && !blank_before_word) return std::nullopt;
  const TitleText text(title);
  if (square)
    if (auto name = bracketed_name(text, U'[', U']')) return normalize_stock_name(*name);
  if (lenticular)
    if (auto name = bracketed_name(text, U'【', U'】')) return normalize_stock_name(*name);
  if (!blank_before_word) return std::nullopt;
  if (auto name = name_before_word(text)) return normalize_stock_name(*name);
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

// Greedy "\((.*)\)": the first "(" of the first line in which a ")" follows it, up to that
// line's last ")".
std::optional<std::string> dialog_security_code(std::string_view title) {
  if (title.find('(') == std::string_view::npos) return std::nullopt;
  const TitleText t(title);
  const std::size_t n = t.size();
  for (std::size_t line = 0; line < n; line = t.line_end(line) + 1) {
    const std::size_t feed = t.line_end(line);
    std::size_t open = line;
    while (open < feed && t.at(open) != U'(') ++open;
    std::size_t close = feed;
    while (close > open && t.at(close - 1) != U')') --close;
    if (open < feed && close > open + 1) return t.text(open + 1, close - 1);
  }
  return std::nullopt;
}

std::optional<std::string> dialog_date(std::string_view title) {
  static const auto regex = compile_or_none(kDatePattern);
  const auto groups = search(regex, title);
  if (!groups) return std::nullopt;
  return group_text(*groups, 1) + "-" + group_text(*groups, 2) + "-" + group_text(*groups, 3);
}

}  // namespace ostrel
