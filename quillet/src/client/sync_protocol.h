// The one exchange of a synchronisation run: the request with the newest stored dates, the POST
// to {server}/sync_bulk, and its reply, read as it arrives (reply_reader.h).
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

#include "client/reply_reader.h"
#include "platform/result.h"
#include "store/database.h"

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

// Why the exchange failed, each with its text: the request could not be made or sent, the
// status was outside 200-299 ("404 Not Found"; its body is not read), or the body could not be
// received ("request or response body error") or read as a reply ("error decoding response body").
struct ExchangeFailure {
  enum class Kind { request, status, body };
  Kind kind;
  std::string text;
};

// POSTs `body` to `url` (Accept "*/*", Content-Type "application/json", no User-Agent, no
// compression); `timeout` bounds the whole exchange. On a 2xx status the body is read as it
// arrives, and its reading stops at the first piece that makes it unreadable.
std::expected<SyncResponse, ExchangeFailure> post_sync_request(const std::string& url, std::string body,
                                                               std::chrono::milliseconds timeout);

}  // namespace quillet
