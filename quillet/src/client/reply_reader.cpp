#include "client/reply_reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include "client/reply_grammar.h"
#include "platform/text.h"

namespace quillet {
namespace {

using boost::json::error_code;

constexpr std::string_view kDecodeError = "error decoding response body";

boost::json::parse_options strict_options() {
  boost::json::parse_options options;
  options.max_depth = ReplyGrammar::kMaxDepth;  // the grammar refuses level 128 itself
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  return options;
}

// Boost.JSON 1.81 overruns its own fixed buffer when it resumes a long string inside a character
// or inside an escape: the parser is given pieces that end where neither can be open. An escape
// is at most 12 bytes ("\ud83d\ude00"); a backslash of the text's own ("\\") only holds back
// a little more than needed.
std::size_t parsable_end(std::string_view bytes) {
  const std::size_t slash = bytes.find('\\', bytes.size() > 11 ? bytes.size() - 11 : 0);
  return platform::utf8_whole_length(bytes.substr(0, slash));
}

}  // namespace

class ReplyReader::Parser {
 public:
  Parser() : parser(strict_options()) {}

  // Parses `bytes`; false once the body is unreadable.
  bool write(std::string_view bytes, bool more) {
    try {
      error_code ec;
      const std::size_t used = parser.write_some(more, bytes.data(), bytes.size(), ec);
      // The parser stops at the end of the value: what follows it is not white space.
      if (ec || used < bytes.size()) failed = true;
    } catch (...) {
      failed = true;
    }
    return !failed;
  }

  boost::json::basic_parser<ReplyGrammar> parser;
  bool failed = false;
  std::string held;  // the end of the last piece, until the next one completes it
};

ReplyReader::ReplyReader() : parser_(std::make_unique<Parser>()) {}
ReplyReader::~ReplyReader() = default;

bool ReplyReader::feed(std::string_view piece) {
  Parser& p = *parser_;
  if (p.failed) return false;
  if (piece.empty()) return true;
  std::string joined;
  if (!p.held.empty()) {
    joined = std::move(p.held);
    joined.append(piece);
    piece = joined;
  }
  const std::size_t end = parsable_end(piece);
  p.held.assign(piece.substr(end));
  return end == 0 || p.write(piece.substr(0, end), true);
}

platform::Result<SyncResponse> ReplyReader::finish() {
  Parser& p = *parser_;
  if (!p.failed && (!p.parser.done() || !p.held.empty())) p.write(p.held, false);
  ReplyGrammar& events = p.parser.handler();
  if (p.failed || !p.parser.done() || !events.finished()) return platform::fail(std::string(kDecodeError));
  p.failed = true;  // the reply is handed out once
  return std::move(events.response);
}

platform::Result<SyncResponse> read_sync_response(std::string_view body) {
  ReplyReader reader;
  reader.feed(body);
  return reader.finish();
}

}  // namespace quillet
