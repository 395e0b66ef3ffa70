/*
 * Builds the sync request as JSON, posts it, and streams a 2xx reply body piece by piece into
 * ReplyReader. Each failure becomes an ExchangeFailure of kind request, status or body, with a
 * fixed message text. The reply is produced by the reader only after the whole exchange has
 * succeeded.
 */
#include "client/sync_protocol.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/text.h"

namespace quillet {
namespace {

using nlohmann::ordered_json;

// Always an object with the single member "last_date", whose value is null when the state has no
// date.
ordered_json state_json(const ResourceState& state) {
  ordered_json out = ordered_json::object();
  out["last_date"] = state.last_date ? ordered_json(*state.last_date) : ordered_json(nullptr);
  return out;
}

}  // namespace

// ordered_json keeps members in insertion order, so machine_code comes before resources, and lhb
// before sequences. The dump is compact, and invalid UTF-8 is replaced rather than thrown.
std::string request_body(const SyncRequest& request) {
  ordered_json sequences = ordered_json::object();
  for (const auto& [name, state] : request.sequences) sequences[name] = state_json(state);
  ordered_json resources = ordered_json::object();
  resources["lhb"] = state_json(request.lhb);
  resources["sequences"] = std::move(sequences);
  ordered_json body = ordered_json::object();
  body["machine_code"] = request.machine_code;
  body["resources"] = std::move(resources);
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<SyncResponse, ExchangeFailure> post_sync_request(const std::string& url, std::string body,
                                                               std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Accept", "*/*"}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  request.timeout = timeout;
  // An error reply's body is not read; a 2xx body goes to the reader piece by piece.
  ReplyReader reader;
  // Set when the reader refuses a piece; from then on the piece callback returns false.
  bool unreadable = false;
  const platform::HttpBodySink sink{
      .head = [](int status) { return status >= 200 && status <= 299; },
      .piece = [&](std::string_view piece) { return !(unreadable = !reader.feed(piece)); },
  };
  auto response = platform::http_request(request, sink);
  using Kind = ExchangeFailure::Kind;
  // For example, 404 with a known phrase gives "404 Not Found"; an empty phrase gives "<unknown
  // status code>".
  const auto status_text = [](int status) {
    const std::string reason = platform::http_reason_phrase(status);
    return std::to_string(status) + " " + (reason.empty() ? "<unknown status code>" : reason);
  };
  if (!response) {
    const platform::HttpError& error = response.error();
    switch (error.stage) {
      case platform::HttpStage::invalid_url: {
        // A text that names a scheme parsed as a URL, but not one this client can use.
        const auto colon = url.find(':');
        const bool parsed =
            colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
            url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == colon &&
            !platform::iequals_ascii(url.substr(0, colon), "http") &&
            !platform::iequals_ascii(url.substr(0, colon), "https");
        return std::unexpected(
            ExchangeFailure{Kind::request, parsed ? "builder error for url (" + url + ")" : "builder error"});
      }
      case platform::HttpStage::before_head:
        return std::unexpected(ExchangeFailure{Kind::request, "error sending request for url (" + url + ")"});
      case platform::HttpStage::reading_body:
        // A failure while reading a non-2xx body is reported as that status, not as a body error.
        if (error.status < 200 || error.status > 299)
          return std::unexpected(ExchangeFailure{Kind::status, status_text(error.status)});
        return std::unexpected(ExchangeFailure{Kind::body, "request or response body error"});
    }
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(ExchangeFailure{Kind::status, status_text(response->status)});
  // The reader is finished only when every piece it was fed was accepted.
  auto reply = unreadable ? platform::fail(std::string("error decoding response body")) : reader.finish();
  if (!reply) return std::unexpected(ExchangeFailure{Kind::body, reply.error()});
  return std::move(*reply);
}

}  // namespace quillet
