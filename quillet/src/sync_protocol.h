// The one exchange of a synchronisation run: the request with the newest stored dates, the POST
// to {server}/sync_bulk, and the strict reader of the reply, which decodes the rows straight
// into compact batches instead of a tree of the whole reply.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "platform/result.h"

namespace quillet {

inline constexpr std::chrono::milliseconds SYNC_REQUEST_TIMEOUT{180000};

// The ten sequence tables in the order the run reads them (7411 first; there is no 7401).
inline constexpr std::array<std::string_view, 10> SIGNAL_TABLES = {
    "signals_user_7411", "signals_user_7402", "signals_user_7403", "signals_user_7404", "signals_user_7405",
    "signals_user_7406", "signals_user_7407", "signals_user_7408", "signals_user_7409", "signals_user_7410"};

struct ResourceState {
  std::optional<std::string> last_date;  // null when nothing is held
};

struct SyncRequest {
  std::string machine_code;
  ResourceState lhb;
  std::map<std::string, ResourceState> sequences;  // written in byte order of the names
};

// Compact JSON: {"machine_code":...,"resources":{"lhb":{"last_date":...},"sequences":{...}}},
// non-ASCII text unescaped.
std::string request_body(const SyncRequest& request);

// The list rows of the reply: `elements` counts every element of the array, `rows` holds the
// object elements as stored texts.
struct ListRows {
  std::size_t elements = 0;
  RowBatch rows;
};

// A row's signal point, its code and day as indices into the table's `codes` and `days`.
struct RowPoint {
  std::uint32_t code = 0;
  std::uint32_t day = 0;
  float value = 0;
};

// One sequence table of the reply. `points` holds, in row order, the object rows whose
// `security_code` and `day` are non-empty JSON strings.
struct SequenceTable {
  std::size_t elements = 0;
  RowBatch rows;
  std::vector<std::string> codes;
  std::vector<std::string> days;
  std::vector<RowPoint> points;
};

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
// member, a wrong type, a byte-order mark, nesting of 128 levels, a number beyond the double
// range or anything but white space after the value fails with "error decoding response body".
// The body is decoded in place and freed on return.
platform::Result<SyncResponse> read_sync_response(std::string body);

// Why the exchange failed, each with its text: the request could not be made or sent, the
// status was outside 200-299 ("404 Not Found"), or the body could not be read.
struct ExchangeFailure {
  enum class Kind { request, status, body };
  Kind kind;
  std::string text;
};

// POSTs `body` to `url` (Accept "*/*", Content-Type "application/json", no User-Agent, no
// compression); `timeout` bounds the whole exchange. The reply body on a 2xx status.
std::expected<std::string, ExchangeFailure> post_sync_request(const std::string& url, std::string body,
                                                              std::chrono::milliseconds timeout);

}  // namespace quillet
