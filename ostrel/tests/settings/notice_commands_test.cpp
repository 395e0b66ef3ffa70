/*
 * Tests for the notice commands, each run against a temporary directory or a fake GUI backend.
 * They cover reading a title and content from announcement.ini and turning advertisement.png into
 * a Base64 data URL. They also cover appending an escaped identifier to an advertisement address
 * and opening that address, where the backend records every URL it is asked to open.
 */
#include "settings/notice_commands.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "platform/crypto.h"
#include "test_support.h"

namespace ostrel {
namespace {

using testsupport::TempDir;
using testsupport::write_file;

// The cases show several rules. Keys match without regard to case or surrounding blanks, and
// section headers do not limit them. The last title wins, a value ends at its line, and # or ;
// lines are skipped. A missing key gives a fixed placeholder, while an empty value stays empty.
TEST(GetAnnouncement, TakesTitleAndContentFromAnyLineTheLastWinning) {
  struct Case {
    std::string text;
    std::string title, content;
  };
  const Case cases[] = {
      {"[ANNOUNCEMENT]\ntitle = 通知 \n", "通知", "(无内容)"},
      {"[ANNOUNCEMENT]\ntitle = a\ncontent =\npublish_time = 2026-12-14\n", "a", ""},
      {"[A]\nTitle = first\n[B]\ntitle = second\n", "second", "(无内容)"},
      {"content = line one\nline two\nnext = x\r\n", "(无标题)", "line one"},
      {"#title = no\n;content = no\n  Content = a = b  \r\n", "(无标题)", "a = b"},
      {"", "(无标题)", "(无内容)"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "announcement.ini", c.text);
    const auto view = get_announcement(dir.path());
    ASSERT_TRUE(view) << c.text;
    EXPECT_EQ(view->title, c.title) << c.text;
    EXPECT_EQ(view->content, c.content) << c.text;
  }
}

// A missing file and a file that is not valid UTF-8 (a lone 0xC0 byte) fail with the same message,
// which names only the path.
TEST(GetAnnouncement, AnUnreadableFileNamesItsPathOnly) {
  TempDir dir;
  const std::string expected = "无法读取公告文件: " + (dir / "announcement.ini").string();
  EXPECT_EQ(get_announcement(dir.path()), platform::fail(expected));
  write_file(dir / "announcement.ini", "title = \xC0\n");
  EXPECT_EQ(get_announcement(dir.path()), platform::fail(expected));
}

TEST(GetAdvertisementDataUrl, CarriesTheFileBytesUnchanged) {
  TempDir dir;
  std::string bytes;
  // Each byte value from 255 down to 0 appears once, so any change the encoding made would show
  // after decoding.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  write_file(dir / "advertisement.png", bytes);
  const auto url = get_advertisement_data_url(dir.path());
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  EXPECT_EQ(platform::base64_decode(url->substr(prefix.size())), bytes);

  // An empty image gives the bare prefix; a removed one fails with its path.
  write_file(dir / "advertisement.png", "");
  EXPECT_EQ(get_advertisement_data_url(dir.path()), prefix);
  std::filesystem::remove(dir / "advertisement.png");
  EXPECT_EQ(get_advertisement_data_url(dir.path()),
            platform::fail("无法读取广告图片: " + (dir / "advertisement.png").string()));
}

TEST(AdvertisementLink, AppendsTheEscapedIdentifierAsAQueryKey) {
  struct Case {
    std::string base, id, link;
  };
  // The separator is "&" when the base already holds "?", else "?". Space, &, =, # and + are
  // percent-escaped while %, / and ? pass as they are, and the base is never trimmed.
  const Case cases[] = {
      {"https://ad.test/page", "0123456789abcdef_fedcba9876543210",
       "https://ad.test/page?machine_code=0123456789abcdef_fedcba9876543210"},
      {"https://ad.test/page?from=app", "abc", "https://ad.test/page?from=app&machine_code=abc"},
      {"https://ad.test/?", "a b&c", "https://ad.test/?&machine_code=a%20b%26c"},
      {"http://x.test", "=#+%/?", "http://x.test?machine_code=%3D%23%2B%/?"},
      {" https://x.test#frag ", "", " https://x.test#frag ?machine_code="},
  };
  for (const auto& c : cases) EXPECT_EQ(advertisement_link(c.base, c.id), c.link) << c.base << " " << c.id;
}

TEST(OpenAdUrl, OpensWebAddressesOnlyWithUnknownForAMissingIdentifier) {
  testsupport::FakeGuiBackend backend;
  testing::with_fake_app(backend, [](const AppHandle& app, testsupport::FakeGuiBackend& b) {
    EXPECT_TRUE(open_ad_url(app, "https://ad.test/p?x=1", std::string("a b")));
    EXPECT_TRUE(open_ad_url(app, "HTTP://ad.test/p", platform::fail("未找到MACHINE_CODE")));
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://ad.test/", "ad.test/p",
                                "-x http://ad.test", "mailto:a@b.test?x=1", ""}) {
      EXPECT_EQ(open_ad_url(app, refused, std::string("id")),
                platform::fail("only http and https addresses can be opened"))
          << refused;
    }
    // Only the two accepted calls reach the backend. The scheme check ignores case, a failed
    // identifier lookup is sent as "unknown", and each refused address adds nothing here.
    EXPECT_EQ(b.opened_urls, (std::vector<std::string>{"https://ad.test/p?x=1&machine_code=a%20b",
                                                       "HTTP://ad.test/p?machine_code=unknown"}));
  });
}

}  // namespace
}  // namespace ostrel
