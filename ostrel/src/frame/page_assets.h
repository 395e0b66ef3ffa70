// The settings pages, compiled into the program as Brotli streams and served from memory.
#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "platform/gui/webview_app.h"

namespace ostrel {

struct EmbeddedPage {
  std::string_view path;        // begins with "/"
  std::string_view compressed;  // one Brotli stream
};

// The table built from ostrel/pages, sorted by path.
std::span<const EmbeddedPage> embedded_pages();

// Answers a request for `path` (as requested, percent-encoded): one trailing "/" dropped, the
// path decoded, "" meaning "index.html"; then the path itself, path + ".html",
// path + "/index.html" and "/index.html" are tried in turn. A stream that does not decompress
// counts as missing.
std::optional<platform::gui::Asset> serve_page_asset(std::string_view path,
                                                     std::span<const EmbeddedPage> pages = embedded_pages());

}  // namespace ostrel
