// The data server's reply to GET {server}/config.
#pragma once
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

// Reads a reply body strictly: one JSON object and nothing after it; no byte-order mark; a known
// member given twice, a member of the wrong type or a missing required member refuses the whole
// body. Unknown members are skipped. None when the text is not an ApiResponse.
std::optional<ApiResponse> read_api_response(std::string_view text);

}  // namespace brenlow
