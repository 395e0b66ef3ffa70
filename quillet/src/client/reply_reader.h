// The strict reader of the data server's sync reply. It takes the body in pieces as they arrive
// and decodes the rows straight into compact batches, so the reply text is never held whole.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "store/database.h"

namespace quillet {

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

// What the run uses of `data`: "lhb" when it is an array, "sequences" when it is an object
// (holding only its members whose value is a non-empty array, in byte order of their names).
struct SyncData {
  std::optional<ListRows> lhb;
  std::optional<std::map<std::string, SequenceTable>> sequences;
};

struct SyncResponse {
  std::string status;
  std::optional<SyncData> data;  // absent or null
  std::optional<std::string> msg;
};

// A JSON number as the terminal's 32-bit value: rounded to nearest, beyond the float range
// infinity (never an undefined conversion).
float to_signal_value(double value);

// Reads the reply strictly: an object with `status` (string), `data` (object or null) and `msg`
// (string or null), or an array of exactly these three; other members ignored; a repeated known
// member, a wrong type, a byte-order mark, invalid UTF-8 or a lone surrogate, nesting of 128
// levels, a number beyond the double range or anything but white space after the value fails
// with "error decoding response body". Numbers are converted from their own text, correctly
// rounded.
class ReplyReader {
 public:
  ReplyReader();
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Takes the next piece of the body; false once the body is known to be unreadable (further
  // pieces are then ignored).
  bool feed(std::string_view piece);
  // The reply, once the whole body was fed.
  platform::Result<SyncResponse> finish();

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
};

// The whole body at once.
platform::Result<SyncResponse> read_sync_response(std::string_view body);

}  // namespace quillet
