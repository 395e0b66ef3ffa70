// One run of the configuration updater: identifier, GET {server}/config, files, failure log.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identifier.h"
#include "platform/result.h"
#include "server_address.h"

namespace brenlow {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds CONFIG_REQUEST_TIMEOUT{60};

// The most a reply body may be, as received and as decoded; past it the body is a read failure.
// A real reply is some hundred bytes of text plus the advertisement picture in Base64 (4/3 of its
// size): 32 MiB holds a picture of 24 MiB, many times a large banner picture.
inline constexpr std::size_t CONFIG_REPLY_LIMIT = std::size_t{32} << 20;

// How much of a failure's text the failure log keeps: a reply's body or message may be in it.
inline constexpr std::size_t FAILURE_LOG_TEXT_LIMIT = 4096;

// application/x-www-form-urlencoded: "+" for a space; ASCII letters, digits and "*-._" kept;
// every other byte as %XX in upper-case hex; pairs joined by "&".
std::string form_urlencode(const QueryPairs& pairs);

// Seconds since 1970 of advertisement.png's modification, "0" when unknown or before 1970.
std::string read_local_ad_mtime(const std::filesystem::path& dir = exe_dir());

// The value of the first line of announcement.ini that begins with "publish_time = ", trimmed;
// "0" when the file or such a line is missing.
std::string read_local_announce_time(const std::filesystem::path& dir = exe_dir());

// The text of a reply body in the charset its Content-Type names, any the system's converter
// knows (UTF-8 when it names none or one not known); malformed sequences become U+FFFD. UTF-16
// follows a byte-order mark.
std::string decode_reply_text(std::string_view body, std::string_view content_type);

struct UpdaterEnvironment {
  std::filesystem::path dir = exe_dir();  // where the updater keeps its files
  WmiConnect connect = platform::connect_wmi;
};

// A failed run: its text and, where the text holds the reply's body, the body's size as the server
// sent it (HttpResponse::received), which the failure log names when it cuts the text.
struct RunFailure {
  // Implicit, so a step's plain failure text is a run failure as it is.
  RunFailure(std::string failure_text, std::optional<std::size_t> body_size = std::nullopt)
      : text(std::move(failure_text)), reply_size(body_size) {}
  std::string text;
  std::optional<std::size_t> reply_size;
};

// The run's steps in order; the first failure returns.
std::expected<void, RunFailure> config_update_flow(std::ostream& console, const UpdaterEnvironment& env = {});

// Every occurrence of the server address in `text`, as written and as the HTTP client used it
// (without surrounding blanks), replaced by "[server_address]".
std::string mask_server_address(std::string_view text, std::string_view server);

// The failure log's content for a (masked) failure text: "\n💥 配置流程失败！: {text}\n", a text
// longer than FAILURE_LOG_TEXT_LIMIT bytes cut before the character that would pass it and
// followed by "…[已截断，全文共 {n} 字节]", n being `reply_size` when given (the text holds a reply
// body, whose size as received says how much the server sent), else the whole text's size.
std::string failure_log_text(std::string_view text, std::optional<std::size_t> reply_size = std::nullopt);

// Runs the flow; a failure goes, with the server address masked, to error_log.txt beside the
// executable. Reports nothing to the caller.
void updater_main(std::ostream& console);

}  // namespace brenlow
