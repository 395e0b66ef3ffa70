// The rows of the sync reply as the run keeps them: compact batches of stored texts, and the
// signal points of the sequence tables. The reader's grammar hands each row over cell by cell.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/keyed_hash.h"
#include "store/database.h"

namespace quillet {

// Codes, days and column names come from the server's reply: the tables over them hash with the
// process's key, so a reply cannot pick names that all fall into one bucket.
template <class Key, class Value>
using OutsideTextMap = std::unordered_map<Key, Value, platform::KeyedHash, std::equal_to<>>;

// The list rows of the reply: `elements` counts every element of the array, `rows` holds the
// object elements as stored texts.
struct ListRows {
  std::size_t elements = 0;
  RowBatch rows;
};

// A row's signal point, its code and day as indices into `codes` and `days`.
struct RowPoint {
  std::uint32_t code = 0;
  std::uint32_t day = 0;
  float value = 0;
};

// The signal points of one table, in row order: the object rows whose `security_code` and `day`
// are non-empty JSON strings; the value is `arg` as a JSON number, else 0.
struct SignalPoints {
  std::vector<std::string> codes;
  std::vector<std::string> days;
  std::vector<RowPoint> points;
};

// One sequence table of the reply. A table of the signal layout (SEQUENCE_COLUMNS) keeps one
// mark per stored row (kRowPoint, kNumberArg) and its points are built from the rows when asked
// for, one table at a time; any other table keeps the points read with it.
struct SequenceTable {
  static constexpr std::uint8_t kRowPoint = 1, kNumberArg = 2;
  std::size_t elements = 0;
  RowBatch rows;
  std::vector<std::uint8_t> row_marks;
  std::optional<SignalPoints> read_points;
};

// The table's signal points.
SignalPoints signal_points(const SequenceTable& table);

// A JSON number as the terminal's 32-bit value: rounded to nearest, beyond the float range
// infinity (never an undefined conversion).
float to_signal_value(double value);

// What a cell's value was in the reply, as far as the signal points care.
enum class CellKind { other, string, number };

// Builds the rows of one array of the reply at a time: the list rows or one sequence table.
// Calls come in the reply's order: begin, then per element either skip_element() or start_row(),
// key()/cell() pairs and end_row(), then end_table() for a sequence table. The list and the
// tables must outlive their array.
class RowAssembler {
 public:
  // The list rows, in the fixed layout of client_lhb.db.
  void begin_list(ListRows& list);
  // A sequence table called `name`: the fixed layout its stored table has, else the columns of
  // its first object row.
  void begin_table(SequenceTable& table, const std::string& name);
  // Ends the table; its element count.
  std::size_t end_table();

  // An element that is not an object: counted, nothing stored.
  void skip_element();
  void start_row();
  // The name of the next cell of the row.
  void key(const std::string& name);
  // The next cell's stored text; `number` is its value when `kind` is number.
  void cell(std::string text, CellKind kind, double number = 0);
  void end_row();

 private:
  enum class Field { none, code, day, arg };
  static constexpr std::size_t kNone = SIZE_MAX;
  static constexpr std::size_t kScannedColumns = 8;

  std::size_t& elements() { return table_ ? table_->elements : list_->elements; }
  RowBatch& rows() { return table_ ? table_->rows : list_->rows; }
  void index_columns(bool sorted = false);
  std::size_t column_of(const std::string& name);
  std::uint32_t code_id(SignalPoints& read);

  ListRows* list_ = nullptr;
  SequenceTable* table_ = nullptr;
  OutsideTextMap<std::string, std::uint32_t> code_ids_, day_ids_;
  std::uint32_t last_code_ = UINT32_MAX;

  OutsideTextMap<std::string, std::size_t> index_;
  std::size_t cell_ = kNone;
  bool signal_layout_ = false;
  bool columns_named_ = false;  // false until a table without a fixed layout has its first row
  std::vector<std::string> cells_;
  std::vector<bool> present_;
  std::vector<std::size_t> named_;  // the columns the current row named, each once
  bool sorted_columns_ = false;  // the columns a first row named, in byte order
  std::vector<std::pair<std::string, std::string>> pending_;  // the first row's names and texts, as they came
  std::string pending_key_;
  Field field_ = Field::none;
  CellKind code_ = CellKind::other, day_ = CellKind::other;
  std::string code_text_, day_text_;
  float arg_ = 0;
  bool arg_number_ = false;
};

}  // namespace quillet
