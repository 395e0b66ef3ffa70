#include "frame/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "platform/text.h"

namespace ostrel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return platform::utf8_lossy(out);
}

// The pages are embedded brotli-compressed at build time. Each request decodes its own copy into
// a buffer that starts at the stored size and doubles, so no decoded page outlives its request.
std::optional<std::string> decompress(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out(std::max<std::size_t>(stream.size(), 64), '\0');
  std::size_t available_in = stream.size(), written = 0;
  const auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  BrotliDecoderResult result;
  do {
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string mime_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

const EmbeddedPage* find(std::span<const EmbeddedPage> pages, std::string_view path) {
  auto it = std::find_if(pages.begin(), pages.end(), [&](const EmbeddedPage& p) { return p.path == path; });
  return it == pages.end() ? nullptr : &*it;
}

}  // namespace

std::optional<platform::gui::Asset> serve_page_asset(std::string_view path, std::span<const EmbeddedPage> pages) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.empty()) name = "index.html";
  if (name.starts_with('/')) name.erase(0, 1);
  // The file, the name as a page, a folder's page, then the start page, which passes on to the
  // settings page: every request gets a page. An entry that does not decode counts as missing.
  for (const std::string& candidate :
       {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
    const EmbeddedPage* page = find(pages, candidate);
    if (!page) continue;
    auto body = decompress(page->compressed);
    if (!body) continue;
    return platform::gui::Asset{mime_type_of(candidate), std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace ostrel
