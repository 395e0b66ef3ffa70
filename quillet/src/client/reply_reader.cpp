#include "client/reply_reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "client/json_number.h"
#include "store/db_failure.h"
#include "store/records.h"
#include "store/stored_text.h"

namespace quillet {
namespace {

using boost::json::error_code;
using boost::json::string_view;
using nlohmann::json;

constexpr std::string_view kDecodeError = "error decoding response body";
constexpr std::size_t kMaxDepth = 128;  // the reply's own object is level 1; level 128 is refused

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

// The parser's events. Rows go into compact batches as they end; only a member whose value is
// itself an array or object is built as a small tree first.
class Events {
 public:
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  SyncResponse response;
  bool finished() const { return status_seen_ && (!top_array_ || position_ == 3); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code& ec) { return ok(start_array(), ec); }
  bool on_array_end(std::size_t, error_code& ec) { return ok(close(), ec); }
  bool on_object_begin(error_code& ec) { return ok(start_object(), ec); }
  bool on_object_end(std::size_t, error_code& ec) { return ok(close(), ec); }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    text_.append(s.data(), s.size());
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
  static bool ok(bool result, error_code& ec) {
    if (!result) ec = boost::json::error::syntax;
    return result;
  }

  // The parser's own value is ignored: it is not correctly rounded, so the text is converted.
  bool whole_number(string_view s, error_code& ec) {
    number_.append(s.data(), s.size());
    const auto value = json_number(number_);
    number_.clear();
    if (!value) return ok(false, ec);
    return ok(number(std::move(value->value), value->as_double), ec);
  }

  bool string(std::string v) {
    switch (slot_) {
      case Slot::status:
        response.status = std::move(v);
        status_seen_ = true;
        return next();
      case Slot::msg:
        response.msg = std::move(v);
        return next();
      case Slot::cell:
        set_cell(std::move(v), Kind::string);
        return next();
      default:
        return scalar(json(std::move(v)), {});
    }
  }

  bool start_object() {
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
        ++elements();
        start_row();
        return open(Frame::row);
      case Slot::cell:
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
      default:
        return open(Frame::skip);
    }
  }

  bool start_array() {
    if (++depth_ >= kMaxDepth) return false;
    switch (slot_) {
      case Slot::top:
        top_array_ = true;
        position_ = 0;
        open(Frame::top_array);
        slot_ = Slot::status;
        return true;
      case Slot::lhb:
        response.data->lhb.emplace();
        response.data->lhb->rows.set_columns(*fixed_columns(db_file_name(DbVariant::lhb), "data"));
        open(Frame::lhb);
        begin_table(response.data->lhb->rows);
        return true;
      case Slot::table: {
        auto& table = (*response.data->sequences)[table_name_];
        if (auto columns = fixed_columns(db_file_name(DbVariant::sequences), table_name_))
          table.rows.set_columns(std::move(*columns));
        table_ = &table;
        open(Frame::table);
        begin_table(table.rows);
        return true;
      }
      case Slot::row:
        ++elements();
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

  bool key(std::string& k) {
    switch (frames_.back()) {
      case Frame::top_object: {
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
        response.data->sequences->erase(k);
        table_name_ = k;
        slot_ = Slot::table;
        return true;
      case Frame::row:
        row_key(k);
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

  enum class Kind { other, string, number };

  bool open(Frame frame) {
    frames_.push_back(frame);
    slot_ = frame == Frame::lhb || frame == Frame::table ? Slot::row : Slot::ignore;
    if (frame == Frame::nested) slot_ = Slot::nested;
    return true;
  }

  bool close() {
    --depth_;
    const Frame frame = frames_.back();
    frames_.pop_back();
    switch (frame) {
      case Frame::top_array:
        return position_ == 3;
      case Frame::row:
        end_row();
        break;
      case Frame::table:
        if (table_->elements == 0) response.data->sequences->erase(table_name_);
        table_ = nullptr;
        code_ids_.clear();
        day_ids_.clear();
        last_code_ = UINT32_MAX;
        break;
      case Frame::nested:
        nested_stack_.pop_back();
        if (nested_stack_.empty()) {
          set_cell(value_text(nested_), Kind::other);
          nested_ = json();
        }
        break;
      default:
        break;
    }
    return next();
  }

  // After a complete value: what the following one stands for.
  bool next() {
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

  bool number(json value, double as_double) {
    if (slot_ == Slot::cell) {
      set_cell(value_text(value), Kind::number, as_double);
      return next();
    }
    return scalar(std::move(value), {});
  }

  bool scalar(json value, std::string_view text) {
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
        ++elements();
        return next();
      case Slot::cell:
        set_cell(std::string(text), Kind::other);
        return next();
      case Slot::nested:
        add_nested(std::move(value));
        return next();
      default:
        return next();
    }
  }

  std::size_t& elements() { return table_ ? table_->elements : response.data->lhb->elements; }
  RowBatch& rows() { return table_ ? table_->rows : response.data->lhb->rows; }

  void begin_table(RowBatch& rows) {
    columns_named_ = !rows.columns().empty();
    index_.clear();
    for (std::size_t i = 0; i < rows.columns().size(); ++i) index_.emplace(rows.columns()[i], i);
    signal_layout_ = table_ && std::ranges::equal(rows.columns(), SEQUENCE_COLUMNS);
  }

  void start_row() {
    const std::size_t n = rows().columns().size();
    cells_.resize(n);
    present_.assign(n, false);
    pending_.clear();
    code_ = day_ = Kind::other;
    arg_ = 0;
    arg_number_ = false;
  }

  std::size_t column_of(const std::string& k) {
    const auto& columns = rows().columns();
    if (columns.size() <= 8) {
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == k) return i;
      return kNone;
    }
    const auto found = index_.find(k);
    return found == index_.end() ? kNone : found->second;
  }

  void row_key(const std::string& k) {
    cell_ = column_of(k);
    if (!columns_named_) pending_key_ = k;
    if (!table_)
      field_ = Field::none;
    else if (signal_layout_)
      field_ = cell_ == 0 ? Field::code : cell_ == 1 ? Field::day : cell_ == 2 ? Field::arg : Field::none;
    else
      field_ = k == "security_code" ? Field::code : k == "day" ? Field::day : k == "arg" ? Field::arg : Field::none;
  }

  void set_cell(std::string text, Kind kind, double number = 0) {
    if (table_) {
      if (field_ == Field::code) {
        code_ = kind;
        code_text_ = text;
      } else if (field_ == Field::day) {
        day_ = kind;
        day_text_ = text;
      } else if (field_ == Field::arg) {
        arg_ = kind == Kind::number ? to_signal_value(number) : 0.0f;
        arg_number_ = kind == Kind::number;
      }
    }
    if (!columns_named_) {
      pending_[pending_key_] = std::move(text);
    } else if (cell_ != kNone) {
      cells_[cell_] = std::move(text);
      present_[cell_] = true;
    }
  }

  void end_row() {
    RowBatch& batch = rows();
    if (!columns_named_) {
      // The first object row of a table without a fixed layout names its columns, even when it
      // has none: every row of the batch then has exactly these.
      std::vector<std::string> columns;
      for (auto& [name, text] : pending_) columns.push_back(name);
      batch.set_columns(columns);
      begin_table(batch);
      columns_named_ = true;
      cells_.clear();
      for (auto& [name, text] : pending_) cells_.push_back(std::move(text));
      present_.assign(cells_.size(), true);
    }
    for (std::size_t i = 0; i < cells_.size(); ++i)
      if (!present_[i]) cells_[i] = "NULL";
    batch.add_row(cells_);
    if (!table_) return;
    const bool point = code_ == Kind::string && day_ == Kind::string && !code_text_.empty() && !day_text_.empty();
    // In the signal layout the row's cells are the point's own texts: a mark is enough.
    if (signal_layout_) {
      table_->row_marks.push_back(
          std::uint8_t((point ? SequenceTable::kRowPoint : 0) | (arg_number_ ? SequenceTable::kNumberArg : 0)));
      return;
    }
    if (!point) return;
    SignalPoints& read = table_->read_points ? *table_->read_points : table_->read_points.emplace();
    read.points.push_back({code_id(read), intern(day_ids_, read.days, day_text_), arg_});
  }

  // Rows usually come security by security: the last code is looked up first.
  std::uint32_t code_id(SignalPoints& read) {
    if (last_code_ < read.codes.size() && read.codes[last_code_] == code_text_) return last_code_;
    return last_code_ = intern(code_ids_, read.codes, code_text_);
  }

  static std::uint32_t intern(std::unordered_map<std::string, std::uint32_t>& ids, std::vector<std::string>& texts,
                              const std::string& text) {
    const auto [it, added] = ids.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (added) texts.push_back(text);
    return it->second;
  }

  json* add_nested(json value) {
    json& parent = *nested_stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& member = parent[nested_key_];
    member = std::move(value);
    return &member;
  }

  enum class Field { none, code, day, arg };

  Slot slot_ = Slot::top;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  bool top_array_ = false;
  int position_ = 0;
  bool status_seen_ = false, data_seen_ = false, msg_seen_ = false;

  // Texts, keys and numbers that arrive in several pieces.
  std::string text_, key_, number_;

  SequenceTable* table_ = nullptr;
  std::string table_name_;
  std::unordered_map<std::string, std::uint32_t> code_ids_, day_ids_;
  std::uint32_t last_code_ = UINT32_MAX;

  std::unordered_map<std::string, std::size_t> index_;
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t cell_ = kNone;
  bool signal_layout_ = false;
  bool columns_named_ = false;  // false until a table without a fixed layout has its first row
  std::vector<std::string> cells_;
  std::vector<bool> present_;
  std::map<std::string, std::string> pending_;
  std::string pending_key_;
  Field field_ = Field::none;
  Kind code_ = Kind::other, day_ = Kind::other;
  std::string code_text_, day_text_;
  float arg_ = 0;
  bool arg_number_ = false;

  json nested_;
  std::vector<json*> nested_stack_;
  std::string nested_key_;
};

boost::json::parse_options strict_options() {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;  // the events refuse level 128 themselves
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  return options;
}

}  // namespace

class ReplyReader::Parser {
 public:
  Parser() : parser(strict_options()) {}
  boost::json::basic_parser<Events> parser;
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
  Events& events = parser_->parser.handler();
  if (parser_->failed || !parser_->parser.done() || !events.finished())
    return platform::fail(std::string(kDecodeError));
  parser_->failed = true;  // the reply is handed out once
  return std::move(events.response);
}

SignalPoints signal_points(const SequenceTable& table) {
  if (table.read_points) return *table.read_points;
  SignalPoints out;
  const RowBatch& rows = table.rows;
  if (table.row_marks.size() != rows.size() || rows.columns().size() != SEQUENCE_COLUMNS.size()) return out;
  std::unordered_map<std::string_view, std::uint32_t> code_ids, day_ids;
  auto intern = [](std::unordered_map<std::string_view, std::uint32_t>& ids, std::vector<std::string>& texts,
                   std::string_view text) {
    const auto [it, added] = ids.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (added) texts.emplace_back(text);
    return it->second;
  };
  std::string_view cells[SEQUENCE_COLUMNS.size()];
  std::size_t offset = 0;
  for (const std::uint8_t mark : table.row_marks) {
    offset = rows.read_row(offset, cells);
    if (!(mark & SequenceTable::kRowPoint)) continue;
    float value = 0;
    // A number's stored text reads back as the same double it was made from.
    if (mark & SequenceTable::kNumberArg)
      if (const auto number = json_number(cells[2])) value = to_signal_value(number->as_double);
    out.points.push_back({intern(code_ids, out.codes, cells[0]), intern(day_ids, out.days, cells[1]), value});
  }
  return out;
}

float to_signal_value(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    // Round to nearest by hand: halfway to the next power of two still rounds down to FLT_MAX.
    constexpr double kOverflow = 0x1.ffffffp127;
    const float limit = std::fabs(value) < kOverflow ? FLT_MAX : INFINITY;
    return std::signbit(value) ? -limit : limit;
  }
  return static_cast<float>(value);
}

platform::Result<SyncResponse> read_sync_response(std::string_view body) {
  ReplyReader reader;
  reader.feed(body);
  return reader.finish();
}

}  // namespace quillet
