/*
 * Wraps an ICU RegexPattern behind UnicodeRegex. Patterns and subjects arrive as UTF-8 and are
 * turned into ICU's UTF-16 strings, and captured groups are turned back into UTF-8. Each search
 * creates a fresh matcher from the shared pattern, so a const UnicodeRegex holds no match state.
 * search looks anywhere in the text, while match_prefix matches only at its start.
 */
#include "platform/unicode_regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

namespace platform {

// An ICU pattern is immutable and may hand out matchers to several threads at once.
struct UnicodeRegex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

UnicodeRegex::UnicodeRegex(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
UnicodeRegex::UnicodeRegex(UnicodeRegex&&) noexcept = default;
UnicodeRegex& UnicodeRegex::operator=(UnicodeRegex&&) noexcept = default;
UnicodeRegex::~UnicodeRegex() = default;

Result<UnicodeRegex> UnicodeRegex::compile(std::string_view pattern) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  // Only a line feed ends a line: `.` matches a carriage return, U+0085, U+2028 and U+2029.
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, UREGEX_UNIX_LINES, where, status));
  if (U_FAILURE(status) || !compiled)
    return fail(fmt::format("regular expression refused: {} at offset {}", u_errorName(status), where.offset));
  return UnicodeRegex(std::make_unique<Compiled>(Compiled{std::move(compiled)}));
}

std::optional<UnicodeRegex::Groups> UnicodeRegex::search(std::string_view text) const { return run(text, false); }

std::optional<UnicodeRegex::Groups> UnicodeRegex::match_prefix(std::string_view text) const {
  return run(text, true);
}

std::optional<UnicodeRegex::Groups> UnicodeRegex::run(std::string_view text, bool anchored) const {
  // A regex without a compiled pattern, as after a move, finds nothing; ICU takes lengths as
  // int32_t, so longer text also finds nothing.
  if (!compiled_ || text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const icu::UnicodeString subject =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  const bool found = anchored ? matcher->lookingAt(status) : matcher->find(status);
  if (!found || U_FAILURE(status)) return std::nullopt;

  Groups groups;
  const int32_t count = matcher->groupCount();
  for (int32_t i = 0; i <= count; ++i) {
    const int32_t start = matcher->start(i, status);
    if (U_FAILURE(status)) return std::nullopt;
    // A group that took no part in the match has start -1 and is kept as nullopt, so group indexes
    // stay aligned; group 0 is the whole match.
    if (start < 0) {
      groups.emplace_back(std::nullopt);
      continue;
    }
    const int32_t end = matcher->end(i, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string utf8;
    // start and end are UTF-16 offsets into `subject`, so the slice is taken there and converted
    // back, not cut from the UTF-8 input.
    subject.tempSubStringBetween(start, end).toUTF8String(utf8);
    groups.emplace_back(std::move(utf8));
  }
  return groups;
}

}  // namespace platform
