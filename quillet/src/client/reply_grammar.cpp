#include "client/reply_grammar.h"

#include "client/json_number.h"
#include "store/stored_text.h"

namespace quillet {

// The parser's own value is ignored: it is not correctly rounded, so the text is converted.
bool ReplyGrammar::whole_number(string_view s, error_code& ec) {
  number_.append(s.data(), s.size());
  const auto value = json_number(number_);
  number_.clear();
  if (!value) return ok(false, ec);
  return ok(number(std::move(value->value), value->as_double), ec);
}

bool ReplyGrammar::string(std::string v) {
  switch (slot_) {
    case Slot::status:
      response.status = std::move(v);
      status_seen_ = true;
      return next();
    case Slot::msg:
      response.msg = msg_.text();
      msg_.clear();
      return next();
    case Slot::cell:
      rows_.cell(std::move(v), CellKind::string);
      return next();
    default:
      return scalar(json(std::move(v)), {});
  }
}

// Levels are counted here: the parser's own limit (max_depth 128) would let level 128 through.
bool ReplyGrammar::start_object() {
  if (++depth_ >= kMaxDepth) return false;
  switch (slot_) {
    case Slot::top:
      return open(Frame::top_object);
    case Slot::data:
      response.data.emplace();
      return open(Frame::data);
    case Slot::sequences:
      response.data->sequences.emplace();
      return open(Frame::sequences);
    case Slot::row:
      rows_.start_row();
      return open(Frame::row);
    case Slot::cell:  // a cell holding an object: built whole, stored as its compact text
      nested_ = json::object();
      nested_stack_ = {&nested_};
      return open(Frame::nested);
    case Slot::nested:
      nested_stack_.push_back(add_nested(json::object()));
      return open(Frame::nested);
    case Slot::status:
    case Slot::msg:
    case Slot::extra:
      return false;
    default:  // unknown members and a misshapen "lhb" or table are read for their syntax only
      return open(Frame::skip);
  }
}

bool ReplyGrammar::start_array() {
  if (++depth_ >= kMaxDepth) return false;
  switch (slot_) {
    case Slot::top:  // the reply as [status, data, msg]: its members by position
      top_array_ = true;
      position_ = 0;
      open(Frame::top_array);
      slot_ = Slot::status;
      return true;
    case Slot::lhb:
      rows_.begin_list(response.data->lhb.emplace());
      return open(Frame::lhb);
    case Slot::table:
      rows_.begin_table((*response.data->sequences)[table_name_], table_name_);
      return open(Frame::table);
    case Slot::row:  // an array in a row's place counts as an element but is no row
      rows_.skip_element();
      return open(Frame::skip);
    case Slot::cell:
      nested_ = json::array();
      nested_stack_ = {&nested_};
      return open(Frame::nested);
    case Slot::nested:
      nested_stack_.push_back(add_nested(json::array()));
      return open(Frame::nested);
    case Slot::status:
    case Slot::msg:
    case Slot::data:
    case Slot::extra:
      return false;
    default:
      return open(Frame::skip);
  }
}

bool ReplyGrammar::key(std::string& k) {
  switch (frames_.back()) {
    case Frame::top_object: {
      // A known member twice is refused: which of the two was meant cannot be told.
      bool* seen = k == "status" ? &status_seen_ : k == "data" ? &data_seen_ : k == "msg" ? &msg_seen_ : nullptr;
      if (!seen) {
        slot_ = Slot::ignore;
        return true;
      }
      if (*seen) return false;
      *seen = true;
      slot_ = k == "status" ? Slot::status : k == "data" ? Slot::data : Slot::msg;
      return true;
    }
    case Frame::data:
      // A repeated name: the later value counts.
      if (k == "lhb") {
        response.data->lhb.reset();
        slot_ = Slot::lhb;
      } else if (k == "sequences") {
        response.data->sequences.reset();
        slot_ = Slot::sequences;
      } else {
        slot_ = Slot::ignore;
      }
      return true;
    case Frame::sequences:
      // A repeated table name: the later value counts, as in `data`.
      response.data->sequences->erase(k);
      table_name_ = k;
      slot_ = Slot::table;
      return true;
    case Frame::row:
      rows_.key(k);
      slot_ = Slot::cell;
      return true;
    case Frame::nested:
      nested_key_ = k;
      slot_ = Slot::nested;
      return true;
    default:
      slot_ = Slot::ignore;
      return true;
  }
}

bool ReplyGrammar::open(Frame frame) {
  frames_.push_back(frame);
  slot_ = frame == Frame::lhb || frame == Frame::table ? Slot::row : Slot::ignore;
  if (frame == Frame::nested) slot_ = Slot::nested;
  return true;
}

bool ReplyGrammar::close() {
  --depth_;
  const Frame frame = frames_.back();
  frames_.pop_back();
  switch (frame) {
    case Frame::top_array:  // exactly three elements
      return position_ == 3;
    case Frame::row:
      rows_.end_row();
      break;
    case Frame::table:
      // Only tables with rows to store are kept.
      if (rows_.end_table() == 0) response.data->sequences->erase(table_name_);
      break;
    case Frame::nested:
      nested_stack_.pop_back();
      if (nested_stack_.empty()) {
        rows_.cell(value_text(nested_), CellKind::other);
        nested_ = json();
      }
      break;
    default:
      break;
  }
  return next();
}

// After a complete value: what the following one stands for.
bool ReplyGrammar::next() {
  if (frames_.empty()) return true;
  switch (frames_.back()) {
    case Frame::top_array:
      ++position_;
      slot_ = position_ == 1 ? Slot::data : position_ == 2 ? Slot::msg : Slot::extra;
      return true;
    case Frame::lhb:
    case Frame::table:
      slot_ = Slot::row;
      return true;
    case Frame::nested:
      slot_ = Slot::nested;
      return true;
    default:
      slot_ = Slot::ignore;
      return true;
  }
}

// A number in a cell is stored as its text in the stored form; its double feeds the signal value.
bool ReplyGrammar::number(json value, double as_double) {
  if (slot_ == Slot::cell) {
    rows_.cell(value_text(value), CellKind::number, as_double);
    return next();
  }
  return scalar(std::move(value), {});
}

// A string (outside the places string() knows), number, true, false or null; `text` is the
// stored text of the last three.
bool ReplyGrammar::scalar(json value, std::string_view text) {
  switch (slot_) {
    case Slot::status:
    case Slot::extra:
      return false;
    case Slot::msg:
      if (!value.is_null()) return false;
      response.msg.reset();
      return next();
    case Slot::data:
      if (!value.is_null()) return false;
      response.data.reset();
      return next();
    case Slot::row:
      rows_.skip_element();
      return next();
    case Slot::cell:
      rows_.cell(std::string(text), CellKind::other);
      return next();
    case Slot::nested:
      add_nested(std::move(value));
      return next();
    default:
      return next();
  }
}

// Adds `value` to the innermost open array or object of a cell's tree; returns where it went, to
// become the new innermost when it is an array or object itself.
ReplyGrammar::json* ReplyGrammar::add_nested(json value) {
  json& parent = *nested_stack_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return &parent.back();
  }
  json& member = parent[nested_key_];
  member = std::move(value);
  return &member;
}
}  // namespace quillet
