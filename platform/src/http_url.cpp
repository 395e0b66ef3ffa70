// URL checks, error texts and reason phrases of the HTTP client: the same for every transport.
// The URL parser is libcurl's, which every platform has.
#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "http_url.h"
#include "platform/http_client.h"
#include "platform/text.h"

namespace platform {

// Control characters and spaces at either end are dropped, as a browser's address parser does.
std::string_view strip_url(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  return url;
}

// The text is copied into a std::string because libcurl takes a NUL-terminated string.
std::string check_url(std::string_view text) {
  // The handle is freed by curl_url_cleanup on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return "out of memory";
  // No scheme-guessing flag is passed, so a text without a scheme fails here with libcurl's own
  // error text.
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0); rc != CURLUE_OK)
    return curl_url_strerror(rc);
  char* scheme_raw = nullptr;
  // If no scheme can be read, scheme_raw stays null, the scheme is empty, and the check below
  // rejects it.
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme_raw, 0);
  const std::string scheme = scheme_raw ? ascii_lower(scheme_raw) : "";
  curl_free(scheme_raw);
  // URLs that libcurl accepts with other schemes, such as ftp, are refused here.
  if (scheme != "http" && scheme != "https") return "only http and https are supported";
  return "";
}

// The query goes before a fragment, after one already in the URL with `&`.
std::string url_with_query(std::string_view base, std::string_view query) {
  std::string full_url(base);
  // An empty query leaves the base unchanged, with no "?" added.
  if (query.empty()) return full_url;
  const auto fragment = full_url.find('#');
  const auto head = full_url.substr(0, fragment);
  const std::string joined = head + (head.find('?') == std::string::npos ? "?" : "&") + std::string(query);
  // When there is no '#', substr(0, npos) above took the whole base, and nothing more is appended.
  return fragment == std::string::npos ? joined : joined + full_url.substr(fragment);
}

std::string HttpError::text() const {
  // Only the prefix depends on the stage. reading_body, like any value not listed, falls through
  // to the body-reading text below.
  switch (stage) {
    case HttpStage::invalid_url:
      return fmt::format("builder error for url ({}): {}", url, detail);
    case HttpStage::before_head:
      return fmt::format("error sending request for url ({}): {}", url, detail);
    case HttpStage::reading_body:
      break;
  }
  return fmt::format("error reading response body for url ({}): {}", url, detail);
}

bool is_absolute_http_url(std::string_view url) { return check_url(strip_url(url)).empty(); }

// Returns the URL with the same stripping that the checks applied, so a request uses the form that
// was validated.
std::string_view url_as_used(std::string_view url) { return strip_url(url); }

// Maps a status to its standard reason phrase. A code not in the table, such as 299 or 306, gives
// an empty string.
std::string http_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace platform
