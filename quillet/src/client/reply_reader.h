// The strict reader of the data server's sync reply. It takes the body in pieces as they arrive
// and decodes the rows straight into compact batches, so the reply text is never held whole.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/reply_rows.h"
#include "platform/result.h"

namespace quillet {

// What the run uses of `data`: "lhb" when it is an array, "sequences" when it is an object
// (holding only its members whose value is a non-empty array, in byte order of their names).
struct SyncData {
  std::optional<ListRows> lhb;
  std::optional<std::map<std::string, SequenceTable>> sequences;
};

struct SyncResponse {
  std::string status;
  std::optional<SyncData> data;  // absent or null
  // Only its start when it is long, with its whole size (store/log_text.h): it is only logged.
  std::optional<std::string> msg;
};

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
