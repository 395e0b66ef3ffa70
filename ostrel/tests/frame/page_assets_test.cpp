/*
 * Tests serve_page_asset, which maps a request path to an embedded compressed page and its mime
 * type, trying candidate files in turn and ending with index.html. source reads the uncompressed
 * page from PAGES_DIR, so each served body is compared with the file it was built from.
 */
#include "frame/page_assets.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ostrel {
namespace {

std::string source(const std::string& name) { return testsupport::read_file(std::string(PAGES_DIR) + "/" + name); }

// Percent escapes are decoded, and a bare name or a trailing slash adds ".html". An unknown file
// or a path that does not decode to text falls back to index.html.
TEST(ServePageAsset, ResolvesPathsWithFallbacks) {
  struct Case {
    std::string path;
    std::string file;
    std::string type;
  };
  const Case cases[] = {
      {"", "index.html", "text/html"},
      {"/", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/settings.html", "settings.html", "text/html"},
      {"/settings", "settings.html", "text/html"},
      {"/settings/", "settings.html", "text/html"},
      {"/%73ettings.html", "settings.html", "text/html"},
      {"/nothing-here.png", "index.html", "text/html"},
      {"/%FF%FE", "index.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto asset = serve_page_asset(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->body, source(c.file)) << c.path;
    EXPECT_EQ(asset->mime_type, c.type) << c.path;
  }
}

// The settings page's stream is replaced with bytes that are not brotli; decompression fails and
// the next candidate, index.html, is served.
TEST(ServePageAsset, ACorruptedStreamFallsThroughToTheNextCandidate) {
  const auto real = embedded_pages();
  std::vector<EmbeddedPage> pages(real.begin(), real.end());
  for (auto& p : pages)
    if (p.path == "/settings.html") p.compressed = "not brotli at all";
  auto asset = serve_page_asset("/settings.html", pages);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->body, source("index.html"));

  // With no embedded pages there is no fallback either, so nothing is returned.
  std::vector<EmbeddedPage> none;
  EXPECT_FALSE(serve_page_asset("/", none));
}

}  // namespace
}  // namespace ostrel
