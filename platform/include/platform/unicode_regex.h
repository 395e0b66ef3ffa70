// Regular expressions with Unicode semantics over UTF-8 text: `\d` is any decimal digit, `\s`
// any White_Space character, `.` any character but a line feed. The engine's own types stay in
// the implementation, so only the targets that search link it.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

class UnicodeRegex {
 public:
  // Group texts of one match: index 0 is the whole match; a group that took no part in the
  // match is none (a group that matched nothing is the empty text).
  using Groups = std::vector<std::optional<std::string>>;

  // Compiles a UTF-8 pattern; the failure text names the engine's error.
  static Result<UnicodeRegex> compile(std::string_view pattern);

  // The leftmost match in `text`, or none. Ill-formed UTF-8 in the text is searched as U+FFFD
  // (and so returned in groups); an engine failure (its backtracking limit) counts as no match.
  // Safe to call from several threads at once.
  std::optional<Groups> search(std::string_view text) const;

  // The match that starts at the text's first character, or none; otherwise as search.
  std::optional<Groups> match_prefix(std::string_view text) const;

  UnicodeRegex(UnicodeRegex&&) noexcept;
  UnicodeRegex& operator=(UnicodeRegex&&) noexcept;
  ~UnicodeRegex();

 private:
  struct Compiled;
  explicit UnicodeRegex(std::unique_ptr<Compiled> compiled);
  std::optional<Groups> run(std::string_view text, bool anchored) const;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace platform
