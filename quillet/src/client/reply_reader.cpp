#include "client/reply_reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include "client/reply_grammar.h"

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

}  // namespace

class ReplyReader::Parser {
 public:
  Parser() : parser(strict_options()) {}
  boost::json::basic_parser<ReplyGrammar> parser;
  bool failed = false;
};

ReplyReader::ReplyReader() : parser_(std::make_unique<Parser>()) {}
ReplyReader::~ReplyReader() = default;

bool ReplyReader::feed(std::string_view piece) {
  if (parser_->failed) return false;
  if (piece.empty()) return true;
  try {
    error_code ec;
    const std::size_t used = parser_->parser.write_some(true, piece.data(), piece.size(), ec);
    // The parser stops at the end of the value: what follows it is not white space.
    if (ec || used < piece.size()) parser_->failed = true;
  } catch (...) {
    parser_->failed = true;
  }
  return !parser_->failed;
}

platform::Result<SyncResponse> ReplyReader::finish() {
  if (!parser_->failed && !parser_->parser.done()) {
    try {
      error_code ec;
      parser_->parser.write_some(false, nullptr, 0, ec);
      if (ec) parser_->failed = true;
    } catch (...) {
      parser_->failed = true;
    }
  }
  ReplyGrammar& events = parser_->parser.handler();
  if (parser_->failed || !parser_->parser.done() || !events.finished())
    return platform::fail(std::string(kDecodeError));
  parser_->failed = true;  // the reply is handed out once
  return std::move(events.response);
}

platform::Result<SyncResponse> read_sync_response(std::string_view body) {
  ReplyReader reader;
  reader.feed(body);
  return reader.finish();
}

}  // namespace quillet
