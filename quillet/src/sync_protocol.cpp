/*
 * Builds the JSON body of the sync request, posts it, and reads the reply with a streaming parser.
 * ReplyReader receives rapidjson's events in order. `slot_` says what the next value stands for,
 * `frames_` is the stack of open arrays and objects, and each key or finished value picks the next
 * slot. Rows of the lhb list and of each sequence table are collected cell by cell and added to a
 * RowBatch when their object closes. Sequence rows also yield a RowPoint whose code and day texts
 * are interned per table. Cell texts come from value_text, so they match what the store writes.
 */
#include "sync_protocol.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <rapidjson/reader.h>
#include <nlohmann/json.hpp>

#include "db_failure.h"
#include "platform/http_client.h"
#include "platform/text.h"
#include "records.h"

namespace quillet {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kDecodeError = "error decoding response body";
// `depth_` rises on every array or object that opens, and the check refuses it on reaching 128, so
// a reply may nest at most 127 levels.
constexpr std::size_t kMaxDepth = 128;  // the reply's own object is level 1; level 128 is refused

// Gives {"last_date": text}, or {"last_date": null} when nothing is held.
ordered_json state_json(const ResourceState& state) {
  ordered_json out = ordered_json::object();
  out["last_date"] = state.last_date ? ordered_json(*state.last_date) : ordered_json(nullptr);
  return out;
}

// What the next value in the reply stands for.
enum class Slot { top, status, data, msg, ignore, lhb, sequences, table, row, cell, nested, extra };

// What an open array or object is.
enum class Frame { top_object, top_array, data, lhb, sequences, table, row, skip, nested };

// Decodes the reply in one pass. Rows go into compact batches as they end; only a member whose
// value is itself an array or object is built as a small tree first.
class ReplyReader {
 public:
  // `has_escapes` is true when the body holds a backslash; only then can a decoded text hold a
  // surrogate, so valid_text skips its check otherwise.
  explicit ReplyReader(bool has_escapes) : has_escapes_(has_escapes) {}
  SyncResponse response;
  // The object form needs `status`, while `data` and `msg` may be absent; the array form also
  // needs exactly three elements, which close() checks as well.
  bool finished() const { return status_seen_ && (!top_array_ || position_ == 3); }

  // The reading library's event interface.
  bool Null() { return scalar(json(nullptr), "null"); }
  bool Bool(bool v) { return scalar(json(v), v ? "true" : "false"); }
  bool Int(int v) { return Int64(v); }
  bool Uint(unsigned v) { return Uint64(v); }
  // Integers keep their exact value in the json for the stored text; the double is used only when
  // the cell is a signal's `arg`.
  bool Int64(std::int64_t v) { return number(json(v), static_cast<double>(v)); }
  bool Uint64(std::uint64_t v) { return number(json(v), static_cast<double>(v)); }
  bool Double(double v) {
    if (!std::isfinite(v)) return false;  // beyond the double range
    return number(json(v), v);
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (!valid_text(text, length)) return false;
    return string(std::string(text, length));
  }
  // The key is kept in a member so that key() may move it into `table_name_` or `nested_key_`.
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (!valid_text(text, length)) return false;
    key_.assign(text, length);
    return key(key_);
  }
  bool StartObject() { return start_object(); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return start_array(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  // The library lets a lone low surrogate escape ("\udc00") through as an encoded surrogate;
  // only a text with escapes can hold one.
  bool valid_text(const char* text, std::size_t length) const {
    // Surrogates encoded in UTF-8 begin with byte 0xED, so the full check runs only for texts that
    // have escapes and also hold that byte.
    return !has_escapes_ || !std::memchr(text, '\xED', length) || platform::check_utf8(std::string_view(text, length));
  }

  // Strings are taken as text only for `status`, `msg` and row cells. Elsewhere they go to
  // scalar() with empty text, so a string `data` fails and a string list element is counted but
  // not stored.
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

  // Each slot maps to a frame. `data` and `sequences` create their parts of the response, an
  // object in a list starts a row, and an object as a cell's value starts a tree in `nested_` that
  // becomes the cell's text when it closes. An object where `status`, `msg` or a fourth element
  // belongs fails. Any other object, such as a non-array `lhb` or sequence table, is skipped
  // whole, which leaves that part absent.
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

  // A top-level array takes the three members by position, starting with `status`. The lhb list
  // always has the fixed columns of its database's data table. A sequence table has them only when
  // fixed_columns finds a layout; otherwise its first row names them. An array row is counted but
  // skipped, and an array where `data` belongs fails.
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
        // Each of the three known names is taken once, and a second occurrence fails the read; any
        // other name's value is ignored.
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
      // Erasing an earlier table of the same name lets the later one count, and leaves the table
      // absent if the later value is not an array.
      case Frame::sequences:
        response.data->sequences->erase(k);
        table_name_ = std::move(k);
        slot_ = Slot::table;
        return true;
      case Frame::row:
        row_key(k);
        slot_ = Slot::cell;
        return true;
      case Frame::nested:
        nested_key_ = std::move(k);
        slot_ = Slot::nested;
        return true;
      default:
        slot_ = Slot::ignore;
        return true;
    }
  }

  enum class Kind { other, string, number };

  // The first child of a list is a row and of a nested tree a nested value; inside objects the
  // slot stays `ignore` until a key sets it.
  bool open(Frame frame) {
    frames_.push_back(frame);
    slot_ = frame == Frame::lhb || frame == Frame::table ? Slot::row : Slot::ignore;
    if (frame == Frame::nested) slot_ = Slot::nested;
    return true;
  }

  // Every close lowers the depth and pops one frame. Closing the top array fails unless exactly
  // three elements were read. A sequence table with no elements is dropped, and its interning maps
  // are reset so that ids restart for the next table. When the root of a nested tree closes, the
  // whole tree becomes the cell's text.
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
    // No open frame means the root value has ended.
    if (frames_.empty()) return true;
    switch (frames_.back()) {
      case Frame::top_array:
        // `position_` counts the finished elements of the top array: after the first comes `data`,
        // after the second `msg`, and any fourth is `extra`, which every value refuses.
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

  // Where only null may stand, null makes the part absent and anything else fails; a non-string
  // `status` always fails. A non-object list element still counts in `elements`. In a cell, null
  // and booleans store their literal text. Values in skipped frames or ignored members are
  // dropped.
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

  // A set `table_` means a sequence table is being read; otherwise the rows belong to the lhb
  // list.
  std::size_t& elements() { return table_ ? table_->elements : response.data->lhb->elements; }
  RowBatch& rows() { return table_ ? table_->rows : response.data->lhb->rows; }

  void begin_table(RowBatch& rows) {
    index_.clear();
    for (std::size_t i = 0; i < rows.columns().size(); ++i) index_.emplace(rows.columns()[i], i);
    // With exactly the SEQUENCE_COLUMNS layout, code, day and arg are found by column position 0,
    // 1 and 2 instead of by name.
    signal_layout_ = table_ && std::ranges::equal(rows.columns(), SEQUENCE_COLUMNS);
  }

  // `cells_` keeps the previous row's texts, but end_row puts "NULL" in every cell not marked
  // present, so none of them carries into this row.
  void start_row() {
    const std::size_t n = rows().columns().size();
    cells_.resize(n);
    present_.assign(n, false);
    pending_.clear();
    code_ = day_ = Kind::other;
    arg_ = 0;
  }

  std::size_t column_of(const std::string& k) {
    const auto& columns = rows().columns();
    // For up to eight columns a linear scan is used instead of the hash lookup; a name that is not
    // a column gives kNone, and its value is dropped.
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
    // With no columns yet, the table's first row is being read, and its values are kept by name in
    // `pending_`.
    if (rows().columns().empty()) pending_key_ = k;
    if (!table_)
      field_ = Field::none;
    else if (signal_layout_)
      field_ = cell_ == 0 ? Field::code : cell_ == 1 ? Field::day : cell_ == 2 ? Field::arg : Field::none;
    else
      field_ = k == "security_code" ? Field::code : k == "day" ? Field::day : k == "arg" ? Field::arg : Field::none;
  }

  // A repeated key in a row overwrites the earlier value. `arg` is 0 unless it is a JSON number:
  // the string "1.5" gives 0, while 1.5 gives 1.5f.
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
      }
    }
    if (rows().columns().empty()) {
      pending_[pending_key_] = std::move(text);
    } else if (cell_ != kNone) {
      cells_[cell_] = std::move(text);
      present_[cell_] = true;
    }
  }

  void end_row() {
    RowBatch& batch = rows();
    if (batch.columns().empty()) {
      // The first row of a table without a fixed layout names its columns.
      std::vector<std::string> columns;
      // `pending_` is a std::map, so the columns come out in byte order of the names, and every
      // cell of this first row is present.
      for (auto& [name, text] : pending_) columns.push_back(name);
      batch.set_columns(columns);
      begin_table(batch);
      cells_.clear();
      for (auto& [name, text] : pending_) cells_.push_back(std::move(text));
      present_.assign(cells_.size(), true);
    }
    for (std::size_t i = 0; i < cells_.size(); ++i)
      if (!present_[i]) cells_[i] = "NULL";
    batch.add_row(cells_);
    // A point needs both code and day to be non-empty JSON strings; a numeric `security_code`, for
    // example, still stores the row but adds no point.
    if (table_ && code_ == Kind::string && day_ == Kind::string && !code_text_.empty() && !day_text_.empty())
      table_->points.push_back({code_id(), intern(day_ids_, table_->days, day_text_), arg_});
  }

  // Rows usually come security by security: the last code is looked up first.
  std::uint32_t code_id() {
    // `last_code_` is UINT32_MAX before a table's first point, so the bound check misses and the
    // map lookup runs.
    if (last_code_ < table_->codes.size() && table_->codes[last_code_] == code_text_) return last_code_;
    return last_code_ = intern(code_ids_, table_->codes, code_text_);
  }

  static std::uint32_t intern(std::unordered_map<std::string, std::uint32_t>& ids, std::vector<std::string>& texts,
                              const std::string& text) {
    // An id is the text's position in `texts`: the codes "A", "B", "A" get 0, 1, 0, and only the
    // first sight of a text appends it.
    const auto [it, added] = ids.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
    if (added) texts.push_back(text);
    return it->second;
  }

  // Adds to the innermost open container, pushing onto an array or setting the member under
  // `nested_key_`, where a repeated key replaces the earlier value. The returned pointer becomes
  // the parent when the added value is an array or object.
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
  // Elements of the top array finished so far.
  int position_ = 0;
  bool status_seen_ = false, data_seen_ = false, msg_seen_ = false;

  bool has_escapes_;
  std::string key_;
  // Null while the lhb list is being read.
  SequenceTable* table_ = nullptr;
  std::string table_name_;
  std::unordered_map<std::string, std::uint32_t> code_ids_, day_ids_;
  std::uint32_t last_code_ = UINT32_MAX;

  std::unordered_map<std::string, std::size_t> index_;
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t cell_ = kNone;
  bool signal_layout_ = false;
  std::vector<std::string> cells_;
  std::vector<bool> present_;
  // First-row values by name for a table without a fixed layout; the map's order gives the derived
  // columns in byte order.
  std::map<std::string, std::string> pending_;
  std::string pending_key_;
  Field field_ = Field::none;
  Kind code_ = Kind::other, day_ = Kind::other;
  std::string code_text_, day_text_;
  float arg_ = 0;

  json nested_;
  std::vector<json*> nested_stack_;
  std::string nested_key_;
};

}  // namespace

// ordered_json keeps insertion order, so `machine_code` comes before `resources` and `lhb` before
// `sequences`, with sequence names in std::map order. dump(-1, ' ', false, replace) writes compact
// JSON, leaves non-ASCII text unescaped, and replaces invalid UTF-8 with U+FFFD instead of
// throwing.
std::string request_body(const SyncRequest& request) {
  ordered_json sequences = ordered_json::object();
  for (const auto& [name, state] : request.sequences) sequences[name] = state_json(state);
  ordered_json resources = ordered_json::object();
  resources["lhb"] = state_json(request.lhb);
  resources["sequences"] = std::move(sequences);
  ordered_json body = ordered_json::object();
  body["machine_code"] = request.machine_code;
  body["resources"] = std::move(resources);
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Converting a finite double outside the float range is undefined in C++, so such values are
// mapped by hand. Below the midpoint between FLT_MAX and 2^128 they give FLT_MAX; from the
// midpoint on they give infinity, with the input's sign. For example, 3.4028235e38 gives FLT_MAX
// and 3.5e38 gives infinity.
float to_signal_value(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    // Round to nearest by hand: halfway to the next power of two still rounds down to FLT_MAX.
    constexpr double kOverflow = 0x1.ffffffp127;
    const float limit = std::fabs(value) < kOverflow ? FLT_MAX : INFINITY;
    return std::signbit(value) ? -limit : limit;
  }
  return static_cast<float>(value);
}

platform::Result<SyncResponse> read_sync_response(std::string body) {
  // The reader takes a NUL byte for the end of the text; in JSON it can stand nowhere.
  if (std::memchr(body.data(), '\0', body.size())) return platform::fail(std::string(kDecodeError));
  // Texts are decoded in place: the body is ours, and shorter for it.
  rapidjson::InsituStringStream stream(body.data());
  rapidjson::Reader reader;
  ReplyReader events(std::memchr(body.data(), '\\', body.size()) != nullptr);
  // Encoding validation refuses malformed UTF-8, and full precision gives each double the value
  // nearest its written decimal.
  constexpr unsigned kFlags =
      rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;
  // A parse error, which includes text other than white space after the value, or a reply missing
  // a required member fails with the single decode text.
  if (reader.Parse<kFlags>(stream, events).IsError() || !events.finished())
    return platform::fail(std::string(kDecodeError));
  return std::move(events.response);
}

// The client's failures fall into three kinds: the request could not be built or sent, the status
// was outside 2xx, or the body could not be read.
std::expected<std::string, ExchangeFailure> post_sync_request(const std::string& url, std::string body,
                                                              std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Accept", "*/*"}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.timeout = timeout;
  auto response = platform::http_request(request);
  using Kind = ExchangeFailure::Kind;
  // 404 gives "404 Not Found"; a status the client has no phrase for is followed by "<unknown
  // status code>".
  const auto status_text = [](int status) {
    const std::string reason = platform::http_reason_phrase(status);
    return std::to_string(status) + " " + (reason.empty() ? "<unknown status code>" : reason);
  };
  if (!response) {
    const platform::HttpError& error = response.error();
    switch (error.stage) {
      case platform::HttpStage::invalid_url: {
        // A text that names a scheme parsed as a URL, but not one this client can use.
        const auto colon = url.find(':');
        const bool parsed =
            colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
            url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == colon &&
            !platform::iequals_ascii(url.substr(0, colon), "http") &&
            !platform::iequals_ascii(url.substr(0, colon), "https");
        return std::unexpected(
            ExchangeFailure{Kind::request, parsed ? "builder error for url (" + url + ")" : "builder error"});
      }
      case platform::HttpStage::before_head:
        return std::unexpected(ExchangeFailure{Kind::request, "error sending request for url (" + url + ")"});
      case platform::HttpStage::reading_body:
        // A body read can fail after a non-2xx head, and then the status is reported instead of
        // the body error.
        if (error.status < 200 || error.status > 299)
          return std::unexpected(ExchangeFailure{Kind::status, status_text(error.status)});
        return std::unexpected(ExchangeFailure{Kind::body, "request or response body error"});
    }
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(ExchangeFailure{Kind::status, status_text(response->status)});
  return std::move(response->body);
}

}  // namespace quillet
