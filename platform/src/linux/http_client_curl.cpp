#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "http_url.h"
#include "platform/http_client.h"
#include "platform/system.h"
#include "platform/text.h"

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

struct Transfer {
  std::string body;
  std::string content_type;
  long last_status = 0;
  bool final_head = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    t->last_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t->content_type.clear();
  } else if (line == "\r\n" || line == "\n") {
    // The end of a head; interim (1xx) heads and followed redirects do not count as the reply's.
    const bool redirect = t->last_status >= 300 && t->last_status < 400 && t->last_status != 304;
    if (t->last_status >= 200 && !redirect) t->final_head = true;
  } else if (line.size() > 13 && iequals_ascii(line.substr(0, 13), "content-type:")) {
    t->content_type = std::string(trim_white_space(line.substr(13)));
  } else if (line.size() > 15 && iequals_ascii(line.substr(0, 15), "content-length:")) {
    // A large reply is received into one buffer of its size instead of a doubling one.
    const auto length = std::strtoull(std::string(trim_white_space(line.substr(15))).c_str(), nullptr, 10);
    if (length > t->body.capacity() && length <= (std::uint64_t{1} << 32)) t->body.reserve(length);
  }
  return size * count;
}

std::unexpected<HttpError> error(HttpStage stage, std::string url, std::string detail, int status = 0) {
  return std::unexpected(HttpError{stage, std::move(url), std::move(detail), status});
}

}  // namespace

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  global_init();

  // Check the URL first, so a bad address never reaches the transport.
  const std::string_view base = strip_url(request.url);
  if (auto why = check_url(base); !why.empty()) return error(HttpStage::invalid_url, request.url, why);
  const bool https = ascii_lower(base.substr(0, 6)) == "https:";

  // The query is appended as text: the URL parser would rewrite its escapes in small letters.
  const std::string full_url = url_with_query(base, request.query);

  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return error(HttpStage::before_head, full_url, "the HTTP client could not be created");
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;

  curl_easy_setopt(h, CURLOPT_URL, full_url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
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
  // Setting the accepted encodings is what turns decoding on; the header line itself is the
  // caller's, in the caller's order.
  if (request.decode_content) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");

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
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
      return error(HttpStage::invalid_url, full_url, detail);
    if (transfer.final_head) return error(HttpStage::reading_body, full_url, detail, static_cast<int>(status));
    return error(HttpStage::before_head, full_url, detail);
  }
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.reason = http_reason_phrase(response.status);
  response.content_type = std::move(transfer.content_type);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace platform
