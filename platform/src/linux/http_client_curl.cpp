#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "body_decoder.h"
#include "http_url.h"
#include "platform/http_client.h"
#include "platform/system.h"
#include "platform/text.h"
#include "request_connection.h"

namespace platform {
namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first of the variables that is set and not empty, small letters tried first.
std::optional<std::string> proxy_variable(std::string_view lower, std::string_view upper) {
  for (auto name : {lower, upper})
    if (auto value = environment_variable(name); value && !value->empty()) return value;
  return std::nullopt;
}

// What a lying Content-Length can make us reserve before any body byte has arrived.
constexpr std::uint64_t kInitialReserve = std::uint64_t{16} << 20;

// The most a reply's head may be (its status line and header lines, interim heads included); a
// real one is under a few kilobytes. libcurl's own bounds lie above it and would be reported in
// words that do not say what happened: 300 KiB of head lines fail as a receive error, a single
// line past 100 KiB as an out-of-memory error.
constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;

// Why one of our callbacks ended a transfer.
enum class Fault { none, out_of_memory, too_large, decoded_too_large, undecodable, head_too_long };

struct Transfer {
  std::string body;  // decoded as it arrives when `decode` and the reply's coding allow
  std::string content_type;
  std::string content_encoding;
  std::uint64_t announced = 0;  // the reply's Content-Length, 0 when absent or beyond 4 GiB
  long last_status = 0;
  bool head_complete = false;  // the latest head ended with its blank line
  bool final_head = false;
  std::size_t head_bytes = 0;  // of the current request's heads
  RequestConnection connection;
  Fault fault = Fault::none;
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  std::size_t received = 0;
  bool decode = false;
  std::unique_ptr<BodyDecoder> decoder;
  const HttpBodySink* sink = nullptr;  // streamed: the body goes here instead
  bool head_told = false;
  bool stopped = false;  // the sink ended the exchange
};

// Tells the sink the reply's status once; false when it wants no body.
bool tell_head(Transfer& t) {
  if (t.head_told) return !t.stopped;
  t.head_told = true;
  if (t.sink->head && !t.sink->head(static_cast<int>(t.last_status))) t.stopped = true;
  return !t.stopped;
}

// No exception may cross libcurl: a body that does not fit ends the transfer instead.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Checked as the body arrives, so a body without end is cut here and not after it.
  if (size * count > t->max_body - t->received) {
    t->fault = Fault::too_large;
    return 0;
  }
  t->received += size * count;
  if (t->sink) {
    // Returning less than given makes the transfer stop.
    if (!tell_head(*t)) return 0;
    if (t->sink->piece && !t->sink->piece(std::string_view(data, size * count))) {
      t->stopped = true;
      return 0;
    }
    return size * count;
  }
  const std::string_view piece(data, size * count);
  try {
    const std::string& coding = t->content_encoding;
    if (t->decode && !t->decoder && (coding == "gzip" || coding == "deflate"))
      t->decoder = std::make_unique<BodyDecoder>(coding == "gzip", t->max_body);
    if (t->decoder) {
      switch (t->decoder->feed(piece, t->body)) {
        case BodyDecoder::Outcome::ok:
          return piece.size();
        case BodyDecoder::Outcome::too_large:
          t->fault = Fault::decoded_too_large;
          return 0;
        case BodyDecoder::Outcome::corrupt:
          t->fault = Fault::undecodable;
          return 0;
      }
    }
  } catch (const std::exception&) {
    t->fault = Fault::out_of_memory;
    return 0;
  }
  const std::size_t needed = t->body.size() + piece.size();
  const std::uint64_t expected = std::min<std::uint64_t>(t->announced, t->max_body);
  if (needed > t->body.capacity() && expected >= needed) {
    // The body keeps coming: receive it into one buffer of the announced size, or, when that
    // cannot be had, grow as it arrives.
    try {
      t->body.reserve(static_cast<std::size_t>(expected));
    } catch (const std::exception&) {
    }
  }
  try {
    t->body.append(piece);
  } catch (const std::exception&) {
    t->fault = Fault::out_of_memory;
    return 0;
  }
  return piece.size();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new request's head starts afresh; an interim (1xx) head counts with the head after it.
  if (line.starts_with("HTTP/") && !(t->last_status >= 100 && t->last_status < 200)) t->head_bytes = 0;
  t->head_bytes += line.size();
  if (t->head_bytes > kMaxHeadBytes) {
    t->fault = Fault::head_too_long;
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    t->head_complete = false;
    const auto space = line.find(' ');
    t->last_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t->content_type.clear();
    t->content_encoding.clear();
    t->announced = 0;
  } else if (line == "\r\n" || line == "\n") {
    t->head_complete = true;
    // The end of a head; interim (1xx) heads and followed redirects do not count as the reply's.
    const bool redirect = t->last_status >= 300 && t->last_status < 400 && t->last_status != 304;
    if (t->last_status >= 200 && !redirect) {
      t->final_head = true;
      if (t->sink && !tell_head(*t)) return 0;
    }
  } else if (line.size() > 13 && iequals_ascii(line.substr(0, 13), "content-type:")) {
    t->content_type = std::string(trim_white_space(line.substr(13)));
  } else if (line.size() > 17 && iequals_ascii(line.substr(0, 17), "content-encoding:")) {
    t->content_encoding = ascii_lower(trim_white_space(line.substr(17)));
  } else if (line.size() > 15 && iequals_ascii(line.substr(0, 15), "content-length:")) {
    // Only a bounded part is reserved now; the rest once the body shows it is that large.
    const auto length = std::strtoull(std::string(trim_white_space(line.substr(15))).c_str(), nullptr, 10);
    t->announced = length <= (std::uint64_t{1} << 32) ? length : 0;
    try {
      t->body.reserve(static_cast<std::size_t>(std::min({t->announced, kInitialReserve, std::uint64_t{t->max_body}})));
    } catch (const std::exception&) {
    }
  }
  return size * count;
}

// Our own wording of a transport failure: libcurl's names the host and port, which the logs must
// not reveal.
std::string failure_text(CURLcode rc, const Transfer& transfer) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return "connection refused";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the server's name could not be resolved";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy's name could not be resolved";
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return "the server's TLS certificate could not be verified";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return "TLS handshake failed";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "connection reset";
    case CURLE_GOT_NOTHING:
      if (transfer.connection.reply_had_bytes()) return "the reply head was cut short";
      return "the server closed the connection without a reply";
    case CURLE_PARTIAL_FILE:
      // After a header that announces a body, libcurl takes a head cut short for a cut body.
      if (!transfer.head_complete) return "the reply head was cut short";
      return "the connection closed before the whole body arrived";
    case CURLE_OUT_OF_MEMORY:
      // libcurl's bound on one head line.
      if (!transfer.head_complete) return "the reply head was too long";
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      return "the reply is not HTTP";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_WRITE_ERROR:
      switch (transfer.fault) {
        case Fault::out_of_memory:
          return "the body does not fit in memory";
        case Fault::too_large:
          return fmt::format("the body is larger than {} bytes", transfer.max_body);
        case Fault::decoded_too_large:
          return fmt::format("the decoded body is larger than {} bytes", transfer.max_body);
        case Fault::undecodable:
          return "error decoding response body";
        case Fault::head_too_long:
          return "the reply head was too long";
        case Fault::none:
          break;
      }
      break;
    default:
      break;
  }
  // libcurl's fixed descriptions of a code name no host.
  return curl_easy_strerror(rc);
}

std::unexpected<HttpError> error(HttpStage stage, std::string url, std::string detail, int status = 0) {
  return std::unexpected(HttpError{stage, std::move(url), std::move(detail), status});
}

std::expected<HttpResponse, HttpError> perform(const HttpRequest& request, const HttpBodySink* sink);

}  // namespace

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) { return perform(request, nullptr); }

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request, const HttpBodySink& sink) {
  return perform(request, &sink);
}

namespace {

std::expected<HttpResponse, HttpError> perform(const HttpRequest& request, const HttpBodySink* sink) {
  global_init();

  // Check the URL first, so a bad address never reaches the transport.
  const std::string_view base = strip_url(request.url);
  if (auto why = check_url(base); !why.empty()) return error(HttpStage::invalid_url, request.url, why);
  const bool https = ascii_lower(base.substr(0, 6)) == "https:";

  // The query is appended as text: the URL parser would rewrite its escapes in small letters.
  const std::string full_url = url_with_query(base, request.query);

  // Declared before the handle: its clean-up closes connections through transfer.connection.
  Transfer transfer;
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return error(HttpStage::before_head, full_url, "the HTTP client could not be created");
  CURL* h = easy.get();
  transfer.sink = sink;
  transfer.decode = request.decode_content && !sink;
  if (request.max_body) transfer.max_body = *request.max_body;

  curl_easy_setopt(h, CURLOPT_URL, full_url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // other threads run: no alarm signal for time-outs
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const auto ca_file = environment_variable("SSL_CERT_FILE");
  if (ca_file && !ca_file->empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  transfer.connection.watch(h);

  // libcurl ignores HTTP_PROXY in capitals; choose the proxy ourselves so both spellings count.
  const auto proxy = https ? proxy_variable("https_proxy", "HTTPS_PROXY") : proxy_variable("http_proxy", "HTTP_PROXY");
  const auto chosen = proxy ? proxy : proxy_variable("all_proxy", "ALL_PROXY");
  curl_easy_setopt(h, CURLOPT_PROXY, chosen ? chosen->c_str() : "");
  if (auto no_proxy = proxy_variable("no_proxy", "NO_PROXY")) curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy->c_str());

  Headers headers(nullptr, &curl_slist_free_all);
  for (const HttpHeader& header : request.headers) {
    const std::string line = header.name + ": " + header.value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // Without this libcurl would add "Expect: 100-continue" to larger POST bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // No CURLOPT_ACCEPT_ENCODING: libcurl would then decode every encoding it knows and fail on
  // others; gzip and deflate are decoded as they arrive (on_body), any other body is kept as received.

  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && !transfer.stopped) {
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      // The address was usable (checked above) and so was every redirect's: the reply is not HTTP
      // (libcurl speaks no HTTP/0.9 here).
      char* effective = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
      if (effective && check_url(effective).empty())
        return error(HttpStage::before_head, full_url, "the reply is not HTTP");
    }
    const std::string detail = failure_text(rc, transfer);
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
      return error(HttpStage::invalid_url, full_url, detail);
    if (transfer.final_head) return error(HttpStage::reading_body, full_url, detail, static_cast<int>(status));
    return error(HttpStage::before_head, full_url, detail);
  }
  // libcurl takes a connection closed inside the head for the end of a complete reply.
  if (!transfer.head_complete) return error(HttpStage::before_head, full_url, "the reply head was cut short");
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.reason = http_reason_phrase(response.status);
  response.content_type = std::move(transfer.content_type);
  response.received = transfer.received;
  if (transfer.decoder) {
    switch (transfer.decoder->finish(transfer.body)) {
      case BodyDecoder::Outcome::ok:
        break;
      case BodyDecoder::Outcome::too_large:
        return error(HttpStage::reading_body, full_url,
                     fmt::format("the decoded body is larger than {} bytes", transfer.max_body), response.status);
      case BodyDecoder::Outcome::corrupt:
        return error(HttpStage::reading_body, full_url, "error decoding response body", response.status);
    }
  }
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

}  // namespace platform
