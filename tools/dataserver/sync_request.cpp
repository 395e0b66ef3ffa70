// The /sync_bulk request as the sample server reads it: the client's newest dates. Only the few
// values it needs are kept while the body is parsed, so a request of any shape (many small
// values, deep nesting) costs memory for those values alone; a whole tree of such a request
// took tens of times its size.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sample_sync.h"

namespace dataserver {
namespace {

// What a value that could hold a date was, as far as its date goes: an object whose last
// "last_date" member is a string.
struct DateHolder {
  bool object = false;
  std::optional<std::string> last_date;  // the last "last_date" when it is a string
};

std::optional<std::int32_t> day_number(const std::optional<DateHolder>& state) {
  if (!state || !state->object || !state->last_date) return std::nullopt;
  std::string digits;
  for (const char c : *state->last_date) {
    if (c == '-') continue;
    if (c < '0' || c > '9' || digits.size() >= 8) return std::nullopt;
    digits += c;
  }
  if (digits.size() != 8) return std::nullopt;
  return std::stoi(digits);
}

// The parser's events. A repeated name replaces what the earlier one gave, as in a tree read
// whole: the state a name leads to is reset when the name comes again.
class RequestEvents {
 public:
  using json = nlohmann::json;

  // The request as read: the top value an object whose last "resources" is an object.
  bool top_object = false;
  std::optional<bool> resources_object;  // of the last "resources", none without one
  std::optional<DateHolder> lhb;
  std::optional<bool> sequences_object;  // of the last "sequences"
  std::vector<std::optional<DateHolder>> tables = std::vector<std::optional<DateHolder>>(sample_tables().size());

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(false); }
  bool number_integer(json::number_integer_t) { return scalar(false); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(false); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(false); }
  bool binary(json::binary_t&) { return scalar(false); }
  bool string(json::string_t& v) {
    if (skipped_ == 0 && slot_ == Slot::last_date) holder().last_date = std::move(v);
    return scalar(true);
  }
  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(json::string_t& name) {
    if (skipped_ > 0) return true;
    switch (frames_.back().kind) {
      case Kind::top:
        slot_ = name == "resources" ? Slot::resources : Slot::ignored;
        break;
      case Kind::resources:
        slot_ = name == "lhb" ? Slot::lhb : name == "sequences" ? Slot::sequences : Slot::ignored;
        break;
      case Kind::sequences:
        slot_ = Slot::ignored;
        for (std::size_t t = 0; t < tables.size(); ++t)
          if (name == sample_tables()[t]) slot_ = Slot::table, table_ = t;
        break;
      case Kind::holder:
        if (name == "last_date") {
          slot_ = Slot::last_date;
          holder_ = frames_.back().holder;
          holder().last_date.reset();
        } else {
          slot_ = Slot::ignored;
        }
        break;
      case Kind::other:
        slot_ = Slot::ignored;
        break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind { top, resources, sequences, holder, other };
  enum class Slot { document, resources, lhb, sequences, table, last_date, ignored };
  struct Frame {
    Kind kind;
    std::optional<DateHolder>* holder = nullptr;  // for Kind::holder
  };

  // The holder whose "last_date" is being read.
  DateHolder& holder() { return **holder_; }

  // A new value in `slot_` begins: what it replaces is reset, and whether it is an object noted.
  Kind begin_value(bool object) {
    switch (slot_) {
      case Slot::document:
        top_object = object;
        return object ? Kind::top : Kind::other;
      case Slot::resources:
        resources_object = object;
        lhb.reset();
        sequences_object.reset();
        for (auto& table : tables) table.reset();
        return object ? Kind::resources : Kind::other;
      case Slot::lhb:
        lhb = DateHolder{object, std::nullopt};
        holder_ = &lhb;
        return object ? Kind::holder : Kind::other;
      case Slot::sequences:
        sequences_object = object;
        for (auto& table : tables) table.reset();
        return object ? Kind::sequences : Kind::other;
      case Slot::table:
        tables[table_] = DateHolder{object, std::nullopt};
        holder_ = &tables[table_];
        return object ? Kind::holder : Kind::other;
      case Slot::last_date:
      case Slot::ignored:
        return Kind::other;
    }
    return Kind::other;
  }

  bool scalar(bool is_string) {
    if (skipped_ > 0) return true;
    if (slot_ != Slot::last_date || !is_string) begin_value(false);
    return true;
  }
  bool start(bool object) {
    // Inside a value nobody reads, only the depth is counted.
    if (skipped_ > 0 || (!frames_.empty() && frames_.back().kind == Kind::other)) {
      ++skipped_;
      return true;
    }
    const Kind kind = begin_value(object);
    frames_.push_back({kind, kind == Kind::holder ? holder_ : nullptr});
    slot_ = Slot::ignored;
    return true;
  }
  bool end() {
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    frames_.pop_back();
    slot_ = Slot::ignored;
    return true;
  }

  std::vector<Frame> frames_;
  std::size_t skipped_ = 0;
  Slot slot_ = Slot::document;
  std::size_t table_ = 0;
  std::optional<DateHolder>* holder_ = nullptr;
};

}  // namespace

std::optional<ClientDates> read_sync_request(std::string_view body) {
  RequestEvents events;
  if (!nlohmann::json::sax_parse(body, &events)) return std::nullopt;
  if (!events.top_object || !events.resources_object.value_or(false)) return std::nullopt;
  ClientDates dates;
  dates.lhb = day_number(events.lhb);
  for (const auto& table : events.tables)
    dates.sequences.push_back(events.sequences_object.value_or(true) ? day_number(table) : std::nullopt);
  return dates;
}

}  // namespace dataserver
