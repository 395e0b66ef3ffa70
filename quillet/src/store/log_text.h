// How much of a text the run's logs keep. No real message comes near these bounds; a reply of any
// size costs the logs, and the memory of the run, no more than them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quillet {

// The most bytes kept of a text that the server sends only to be logged (the reply's `msg`).
inline constexpr std::size_t SERVER_TEXT_LIMIT = 4096;
// The most bytes kept of one log line (a detail line, an error-log message): room for a server's
// text at its limit with the run's words around it, while a line built from the reply's data (a
// table name of any length) stays bounded too.
inline constexpr std::size_t LOG_LINE_LIMIT = 2 * SERVER_TEXT_LIMIT;

// `text` whole when `whole_size`, the size of the text that `text` is or starts, is at most
// `limit` bytes; otherwise the start of `text` cut before the character that would pass `limit`,
// followed by "…[已截断，全文共 {whole_size} 字节]". A cut `text` must hold more than `limit` bytes.
std::string cut_text(std::string_view text, std::size_t limit, std::size_t whole_size);

// A text taken in pieces, of which only what cut_text needs is held.
class TextHead {
 public:
  explicit TextHead(std::size_t limit) : limit_(limit) {}
  void append(std::string_view piece);
  // The text as cut_text keeps it.
  std::string text() const { return cut_text(head_, limit_, size_); }
  void clear() { head_.clear(), size_ = 0; }

 private:
  std::size_t limit_;
  std::string head_;  // at most one byte past the limit: enough to tell where a character starts
  std::size_t size_ = 0;
};

}  // namespace quillet
