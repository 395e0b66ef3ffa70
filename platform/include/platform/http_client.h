// Blocking HTTP(S) requests. Only http and https are spoken, redirects included; TLS peers are
// verified against the system's CA store (the file SSL_CERT_FILE names, when set, as OpenSSL
// programs do); proxies come from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY
// and NO_PROXY, each in capitals or small letters.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string query;                         // already encoded; appended after any query the URL carries
  std::vector<HttpHeader> headers;           // sent in this order
  std::string body;                          // sent for POST
  std::chrono::milliseconds timeout{60000};  // bounds the whole exchange, connecting included
  bool decode_content = false;               // decode a gzip or deflate body (announce it yourself);
                                             // a body in any other coding is kept as received
  std::string ca_file;                       // extra CA bundle for TLS; empty: the system's store only
  // The most body bytes taken, as received and, with decode_content, as decoded: a body past it
  // ends the transfer at once as a body failure. None: as much as memory holds.
  std::optional<std::size_t> max_body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;        // the standard reason phrase of `status`, empty when unknown
  std::string content_type;  // as the reply names it, empty when absent
  std::string body;
  // The body's size as the server sent it: after a chunked transfer coding, before the decoding
  // of decode_content (so the compressed size of a gzip body).
  std::size_t received = 0;
};

enum class HttpStage {
  invalid_url,   // the text is no usable absolute http or https URL
  before_head,   // no connection, TLS failure, sending failed, time-out before the reply head, or
                 // no complete HTTP head (not HTTP at all, cut before its blank line, or past
                 // 64 KiB: "the reply head was cut short", "the reply head was too long")
  reading_body,  // the head arrived, then the body failed or timed out
};

struct HttpError {
  HttpStage stage;
  std::string url;     // the request URL, query included
  std::string detail;  // what failed (refused, timed out, TLS...), naming no host or port
  int status = 0;      // the reply's status when its head arrived
  // "<what> for url (<url>): <detail>"
  std::string text() const;
};

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);

// Where a streamed reply goes. `head` is called once, when the reply's own head has arrived
// (redirects and interim heads do not count); `piece` then with each piece of the body in order.
// Either returning false ends the exchange there, without reading the rest: that is no failure.
struct HttpBodySink {
  std::function<bool(int status)> head;
  std::function<bool(std::string_view piece)> piece;
};

// The exchange of http_request, with the body handed to `sink` as it arrives instead of being
// held: the response's `body` stays empty. Failures as for http_request. The pieces are the body
// as received: `decode_content` does not apply here; `max_body` does.
std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request, const HttpBodySink& sink);

// Whether `url` is an absolute http or https URL the client can use (leading and trailing
// blanks and control characters are ignored, as in a browser's address parsing).
bool is_absolute_http_url(std::string_view url);

// `url` as the client uses it, leading and trailing blanks and control characters dropped: the
// form in which an address appears in a failure's text.
std::string_view url_as_used(std::string_view url);

// "OK", "Not Found"...; empty for a code without a standard phrase.
std::string http_reason_phrase(int status);

}  // namespace platform
