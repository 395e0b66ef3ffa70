/*
 * Cuts logged texts at a character boundary within a byte limit, or keeps just a piece-fed text's
 * head.
 */
#include "store/log_text.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace quillet {

std::string cut_text(std::string_view text, std::size_t limit, std::size_t whole_size) {
  if (whole_size <= limit) return std::string(text);
  const std::size_t cut = platform::utf8_prefix_length(text, limit);
  return fmt::format("{}…[已截断，全文共 {} 字节]", text.substr(0, cut), whole_size);
}

void TextHead::append(std::string_view piece) {
  size_ += piece.size();
  // With limit 4, pieces "abc" then "de" hold "abcde"; later pieces only grow size_.
  if (head_.size() <= limit_) head_.append(piece.substr(0, limit_ + 1 - head_.size()));
}

}  // namespace quillet
