// The data server's reply to GET {server}/config.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brenlow {

struct Auth {
  std::string machine_code;
};

struct Announcement {
  std::string title;
  std::string content;
  std::string publish_time;
};

struct Advertisement {
  std::string filename;  // not used: the picture is always stored as advertisement.png
  std::string data;      // Base64
};

struct ApiResponse {
  std::string status;
  std::optional<Auth> auth;
  std::optional<std::string> queue_time;
  std::optional<double> ad_mtime;
  std::optional<std::string> ip;
  std::optional<Announcement> announcement;
  std::optional<Advertisement> advertisement;
  std::optional<std::string> msg;
};

// The deepest nesting a reply may have, its own object being the first level. A real reply has
// two; the reader's tree costs some hundred bytes a level, so a 16 MB reply of brackets would
// otherwise cost over a gigabyte.
inline constexpr int REPLY_DEPTH_LIMIT = 512;

enum class ReplyRefusal {
  malformed,  // not an ApiResponse
  too_deep,   // nested past REPLY_DEPTH_LIMIT, found before anything deeper is held
};

// Reads a reply body strictly: one JSON object and nothing after it; no byte-order mark; a known
// member given twice, a member of the wrong type or a missing required member refuses the whole
// body. Unknown members are skipped, but count for the depth.
std::expected<ApiResponse, ReplyRefusal> read_api_response(std::string_view text);

}  // namespace brenlow
