// The parts of the HTTP client that do not depend on the transport: the request URL's checks and
// its query. Private to the platform library.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The URL without leading and trailing C0 controls and blanks, which URL parsing drops.
std::string_view strip_url(std::string_view url);

// Empty when `text` is an absolute http or https URL; else why not, in the URL parser's words.
std::string check_url(std::string_view text);

// `base` with the already encoded `query` appended after any query it carries, before its
// fragment. Appended as text: a URL parser would rewrite the escapes in small letters.
std::string url_with_query(std::string_view base, std::string_view query);

}  // namespace platform
