#include "client/reply_rows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>

#include "client/json_number.h"
#include "store/db_failure.h"
#include "store/records.h"

namespace quillet {
namespace {

// The index of `text` in `texts`, added at the end when new. Keys are strings while the reply is
// read, views into the batch when the points are built from stored rows.
template <class Key>
std::uint32_t intern(OutsideTextMap<Key, std::uint32_t>& ids, std::vector<std::string>& texts, const Key& text) {
  const auto [it, added] = ids.try_emplace(text, static_cast<std::uint32_t>(texts.size()));
  if (added) texts.emplace_back(text);
  return it->second;
}

// Empties a map for the next table. Clearing keeps the bucket array, whose size the largest table
// so far set, and clears all of it: a large table followed by many small ones would cost their
// product.
template <class Map>
void reset(Map& map) {
  Map().swap(map);
}

}  // namespace

void RowAssembler::begin_list(ListRows& list) {
  list_ = &list;
  table_ = nullptr;
  list.rows.set_columns(*fixed_columns(db_file_name(DbVariant::lhb), "data"));
  index_columns();
}

void RowAssembler::begin_table(SequenceTable& table, const std::string& name) {
  if (auto columns = fixed_columns(db_file_name(DbVariant::sequences), name)) table.rows.set_columns(std::move(*columns));
  table_ = &table;
  index_columns();
}

std::size_t RowAssembler::end_table() {
  const std::size_t elements = table_->elements;
  table_ = nullptr;
  // Codes and days are interned per table: each table's points index only its own texts.
  reset(code_ids_);
  reset(day_ids_);
  last_code_ = UINT32_MAX;
  return elements;
}

// An empty column list means the layout is not fixed: the first object row will name it. Columns
// a first row named are in byte order and found by a binary search; a fixed layout is indexed.
void RowAssembler::index_columns(bool sorted) {
  const auto& columns = rows().columns();
  columns_named_ = !columns.empty();
  sorted_columns_ = sorted;
  reset(index_);
  if (!sorted && columns.size() > kScannedColumns)
    for (std::size_t i = 0; i < columns.size(); ++i) index_.emplace(columns[i], i);
  signal_layout_ = table_ && std::ranges::equal(columns, SEQUENCE_COLUMNS);
}

void RowAssembler::skip_element() { ++elements(); }

// Only the cells the last row named are reset: a row of few members costs their number, however
// many columns the table has.
void RowAssembler::start_row() {
  ++elements();
  const std::size_t n = rows().columns().size();
  if (cells_.size() != n) cells_.resize(n);
  if (present_.size() != n) {
    present_.assign(n, false);
  } else {
    for (const std::size_t i : named_) present_[i] = false;
  }
  named_.clear();
  pending_.clear();
  code_ = day_ = CellKind::other;
  arg_ = 0;
  arg_number_ = false;
}

// A scan beats hashing the name for the short layouts (the signal tables have three columns).
std::size_t RowAssembler::column_of(const std::string& name) {
  const auto& columns = rows().columns();
  if (columns.size() <= kScannedColumns) {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    return kNone;
  }
  if (sorted_columns_) {
    const auto at = std::lower_bound(columns.begin(), columns.end(), name);
    return at != columns.end() && *at == name ? static_cast<std::size_t>(at - columns.begin()) : kNone;
  }
  const auto found = index_.find(name);
  return found == index_.end() ? kNone : found->second;
}

void RowAssembler::key(const std::string& name) {
  cell_ = column_of(name);
  if (!columns_named_) pending_key_ = name;
  if (!table_)
    field_ = Field::none;
  else if (signal_layout_)
    field_ = cell_ == 0 ? Field::code : cell_ == 1 ? Field::day : cell_ == 2 ? Field::arg : Field::none;
  else
    field_ = name == "security_code" ? Field::code
             : name == "day"         ? Field::day
             : name == "arg"         ? Field::arg
                                     : Field::none;
}

void RowAssembler::cell(std::string text, CellKind kind, double number) {
  if (table_) {
    if (field_ == Field::code) {
      code_ = kind;
      code_text_ = text;
    } else if (field_ == Field::day) {
      day_ = kind;
      day_text_ = text;
    } else if (field_ == Field::arg) {
      arg_ = kind == CellKind::number ? to_signal_value(number) : 0.0f;
      arg_number_ = kind == CellKind::number;
    }
  }
  // A repeated name: the later value counts, in both cases.
  if (!columns_named_) {
    pending_.emplace_back(std::move(pending_key_), std::move(text));
  } else if (cell_ != kNone) {
    cells_[cell_] = std::move(text);
    if (!present_[cell_]) named_.push_back(cell_);
    present_[cell_] = true;
  }
}

void RowAssembler::end_row() {
  RowBatch& batch = rows();
  if (!columns_named_) {
    // The first object row of a table without a fixed layout names its columns, in byte order,
    // even when it has none: every row of the batch then has exactly these. The members' places
    // are sorted, not the members, with a repeated name's values in their order, of which the
    // last counts.
    // A name's first eight bytes decide most comparisons without reaching its text.
    struct Place {
      std::uint64_t head;
      std::size_t index;
    };
    std::vector<Place> order(pending_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      std::uint64_t head = 0;
      const std::string& name = pending_[i].first;
      for (std::size_t k = 0; k < 8; ++k)
        head = (head << 8) | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
      order[i] = {head, i};
    }
    std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
      if (a.head != b.head) return a.head < b.head;
      const int by_name = pending_[a.index].first.compare(pending_[b.index].first);
      return by_name != 0 ? by_name < 0 : a.index < b.index;
    });
    std::vector<std::string> columns;
    columns.reserve(order.size());
    cells_.clear();
    cells_.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      auto& [name, text] = pending_[order[k].index];
      if (k + 1 < order.size() && pending_[order[k + 1].index].first == name) continue;
      columns.push_back(std::move(name));
      cells_.push_back(std::move(text));
    }
    pending_.clear();
    batch.set_columns(std::move(columns));
    index_columns(true);
    columns_named_ = true;
    present_.assign(cells_.size(), false);
    batch.add_row(cells_);
  } else {
    // The named columns in column order: a scan when they are many of the columns, else sorted.
    if (4 * named_.size() >= cells_.size()) {
      named_.clear();
      for (std::size_t i = 0; i < present_.size(); ++i)
        if (present_[i]) named_.push_back(i);
    } else {
      std::sort(named_.begin(), named_.end());
    }
    batch.add_row(cells_, named_);
  }
  if (!table_) return;
  const bool point =
      code_ == CellKind::string && day_ == CellKind::string && !code_text_.empty() && !day_text_.empty();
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
std::uint32_t RowAssembler::code_id(SignalPoints& read) {
  if (last_code_ < read.codes.size() && read.codes[last_code_] == code_text_) return last_code_;
  return last_code_ = intern(code_ids_, read.codes, code_text_);
}

SignalPoints signal_points(const SequenceTable& table) {
  if (table.read_points) return *table.read_points;
  SignalPoints out;
  const RowBatch& rows = table.rows;
  if (table.row_marks.size() != rows.size() || rows.columns().size() != SEQUENCE_COLUMNS.size()) return out;
  OutsideTextMap<std::string_view, std::uint32_t> code_ids, day_ids;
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

}  // namespace quillet
