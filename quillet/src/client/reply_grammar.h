// The grammar of the sync reply, as the handler of boost.json's event parser (reply_reader.cpp
// drives it). Kept apart from the reader so that its states can be read in one place.
#pragma once
#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/reply_reader.h"
#include "client/reply_rows.h"
#include "store/log_text.h"

namespace quillet {

// The reply's grammar over the parser's events: which value stands for what, and what is refused.
// The rows are handed to the assembler cell by cell; only a cell whose value is itself an array or
// object is built as a small tree first, to be stored as its compact text.
class ReplyGrammar {
 public:
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;
  using json = nlohmann::json;

  // The reply's own object is level 1; level 128 is refused.
  static constexpr std::size_t kMaxDepth = 128;
  // No size limits of the parser's own: a reply of many rows is read as it comes.
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  // The reply read so far; complete once finished().
  SyncResponse response;
  bool finished() const { return status_seen_ && (!top_array_ || position_ == 3); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code& ec) { return ok(start_array(), ec); }
  bool on_array_end(std::size_t, error_code& ec) { return ok(close(), ec); }
  bool on_object_begin(error_code& ec) { return ok(start_object(), ec); }
  bool on_object_end(std::size_t, error_code& ec) { return ok(close(), ec); }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    take(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    take(s);
    const bool result = string(std::move(text_));
    text_.clear();
    return ok(result, ec);
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) {
    key_.append(s.data(), s.size());
    const bool result = key(key_);
    key_.clear();
    return ok(result, ec);
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, string_view s, error_code& ec) { return whole_number(s, ec); }
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) { return whole_number(s, ec); }
  bool on_double(double, string_view s, error_code& ec) { return whole_number(s, ec); }
  bool on_bool(bool v, error_code& ec) { return ok(scalar(json(v), v ? "true" : "false"), ec); }
  bool on_null(error_code& ec) { return ok(scalar(json(nullptr), "null"), ec); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // What the next value in the reply stands for.
  enum class Slot {
    top,        // the reply itself
    status,     // the reply's `status`
    data,       // the reply's `data`
    msg,        // the reply's `msg`
    ignore,     // a value nobody reads (unknown members, the rest of `data`)
    lhb,        // data's "lhb"
    sequences,  // data's "sequences"
    table,      // one member of "sequences"
    row,        // an element of the list or of a sequence table
    cell,       // a member of a row object
    nested,     // a value inside a cell that is itself an array or object
    extra,      // a fourth element of the reply as an array
  };

  // What an open array or object is.
  enum class Frame {
    top_object,  // the reply as an object
    top_array,   // the reply as the array [status, data, msg]
    data,        // the reply's `data`
    lhb,         // the list rows
    sequences,   // the object of sequence tables
    table,       // the rows of one sequence table
    row,         // one row object
    skip,        // anything read only for its syntax
    nested,      // an array or object inside a cell, built as a tree
  };

  // The server's `msg` is only logged: of it, only what a log keeps is held.
  void take(string_view s) {
    if (slot_ == Slot::msg)
      msg_.append({s.data(), s.size()});
    else
      text_.append(s.data(), s.size());
  }
  static bool ok(bool result, error_code& ec) {
    if (!result) ec = boost::json::error::syntax;
    return result;
  }
  bool whole_number(string_view s, error_code& ec);
  bool string(std::string v);
  bool start_object();
  bool start_array();
  bool key(std::string& k);
  bool open(Frame frame);
  bool close();
  bool next();
  bool number(json value, double as_double);
  bool scalar(json value, std::string_view text);
  json* add_nested(json value);

  Slot slot_ = Slot::top;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  bool top_array_ = false;
  int position_ = 0;
  bool status_seen_ = false, data_seen_ = false, msg_seen_ = false;

  // Texts, keys and numbers that arrive in several pieces.
  std::string text_, key_, number_;
  TextHead msg_{SERVER_TEXT_LIMIT};

  RowAssembler rows_;
  std::string table_name_;

  json nested_;
  std::vector<json*> nested_stack_;
  std::string nested_key_;
};

}  // namespace quillet
