/*
 * Tests helpers of the configuration flow. They cover form encoding of the request fields and the
 * two local values read from the data directory: the advertisement's modification time and the
 * stored announcement's publish time. They also cover masking the server address inside error
 * texts, cutting a long failure log, and decoding a text reply by the charset its content type
 * names. Each file case writes into its own temporary directory.
 */
#include "config_flow.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.h"

namespace brenlow {
namespace {

using testsupport::TempDir;
using testsupport::write_file;

TEST(FormUrlencode, EncodesAsFormsDo) {
  // A space becomes '+', and everything except letters, digits and *-._ is percent-encoded in
  // upper-case hex; as the second case shows, even '~' becomes %7E.
  EXPECT_EQ(
      form_urlencode(
          {{"machine_code", "0123abcd_ef"}, {"local_ad_mtime", "0"}, {"local_announce_time", "2026-12-01 09:30:00"}}),
      "machine_code=0123abcd_ef&local_ad_mtime=0&local_announce_time=2026-12-01+09%3A30%3A00");
  EXPECT_EQ(form_urlencode({{"k", "*-._~!'()/?&=+%"}}), "k=*-._%7E%21%27%28%29%2F%3F%26%3D%2B%25");
  // Non-ASCII text is encoded byte by byte from its UTF-8, and an empty value still gets its '='.
  EXPECT_EQ(form_urlencode({{"k", "公告"}, {"e", ""}}), "k=%E5%85%AC%E5%91%8A&e=");
}

TEST(ReadLocalAdMtime, GivesWholeSecondsOrZero) {
  TempDir dir;
  // With no advertisement.png the value is "0".
  EXPECT_EQ(read_local_ad_mtime(dir.path()), "0");
  write_file(dir / "advertisement.png", "x");
  // The time is 900 ms past a whole second, and the expected value 1700000000 shows it is
  // truncated, not rounded.
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1700000000}} +
                                                      std::chrono::milliseconds{900});
  std::filesystem::last_write_time(dir / "advertisement.png", when);
  EXPECT_EQ(read_local_ad_mtime(dir.path()), "1700000000");
  // A time before the epoch also gives "0".
  std::filesystem::last_write_time(
      dir / "advertisement.png", std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{-5}}));
  EXPECT_EQ(read_local_ad_mtime(dir.path()), "0");
}

TEST(ReadLocalAnnounceTime, TakesTheFirstExactPublishLine) {
  struct Case {
    std::optional<std::string> content;
    std::string expected;
  };
  // A line counts only when it starts exactly with "publish_time = ", and the first such line
  // wins. The rest of the line is trimmed of white space, "\r" and U+3000 included. A missing
  // file, no matching line, or a file that is not UTF-8 gives "0", while a matching line with
  // nothing after it gives an empty string.
  const Case cases[] = {
      {std::nullopt, "0"},
      {"[ANNOUNCEMENT]\ntitle = t\npublish_time = 2026-12-01 09:30:00\nlocal_update_time = x\n", "2026-12-01 09:30:00"},
      {"publish_time = a \r\npublish_time = b\n", "a"},
      {"publish_time = ", ""},
      {"publish_time=2026\n", "0"},
      {" publish_time = 2026\n", "0"},
      {"Publish_time = 2026\n", "0"},
      {"content = x\npublish_time = \u3000late\u3000", "late"},
      {"publish_time = \xFF\n", "0"},  // not UTF-8
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.content) write_file(dir / "announcement.ini", *c.content);
    EXPECT_EQ(read_local_announce_time(dir.path()), c.expected) << ::testing::PrintToString(c.content);
  }
}

}  // namespace
}  // namespace brenlow

namespace brenlow {
namespace {

TEST(MaskServerAddress, MasksTheAddressAsWrittenAndAsTheClientUsedIt) {
  struct Case {
    std::string address, text, masked;
  };
  // Both the address as stored, blanks included, and its trimmed form are replaced at every
  // occurrence, so a URL the client built from the trimmed address is masked too. Matching is
  // case-sensitive.
  const Case cases[] = {
      {" http://h:1", "error sending request for url (http://h:1/config?a=1): connection refused",
       "error sending request for url ([server_address]/config?a=1): connection refused"},
      {"http://h:1\t", "( http://h:1\t) (http://h:1)", "( [server_address]) ([server_address])"},
      {"http://h:1", "http://h:1 and http://h:1/x", "[server_address] and [server_address]/x"},
      {"http://h:1", "HTTP://H:1 stays", "HTTP://H:1 stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_server_address(c.text, c.address), c.masked) << c.address;
}

TEST(FailureLogText, CutsALongTextAtACharacterAndGivesItsSize) {
  const std::string prefix = "\n💥 配置流程失败！: ";
  std::string han;
  for (int i = 0; i < 2000; ++i) han += "错";
  struct Case {
    std::string text;
    std::optional<std::size_t> reply_size;
    std::string logged;
  };
  // The limit is 4096 bytes: a text of exactly that length is logged whole, and a longer one is
  // cut at the last whole UTF-8 character that fits and followed by a marker with the full size.
  // 2000 three-byte characters keep 1365 of them in 4095 bytes, and with a leading "a" the cut
  // ends at 1 + 1365 × 3 = 4096. A given reply size replaces the text's size in the marker, and
  // only matters when the text is cut.
  const Case cases[] = {
      {"short", std::nullopt, prefix + "short\n"},
      {std::string(4096, 'x'), std::nullopt, prefix + std::string(4096, 'x') + "\n"},
      {std::string(4097, 'x'), std::nullopt, prefix + std::string(4096, 'x') + "…[已截断，全文共 4097 字节]\n"},
      // 1365 characters of three bytes end at byte 4095; the next would pass the limit.
      {han, std::nullopt, prefix + han.substr(0, 4095) + "…[已截断，全文共 6000 字节]\n"},
      {"a" + han, std::nullopt, prefix + "a" + han.substr(0, 4095) + "…[已截断，全文共 6001 字节]\n"},
      // A text holding a reply body gives the body's size as received, the text's own when not cut.
      {han, 2000, prefix + han.substr(0, 4095) + "…[已截断，全文共 2000 字节]\n"},
      {"short", 90000, prefix + "short\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_log_text(c.text, c.reply_size), c.logged) << c.text.size();
}

TEST(DecodeReplyText, FollowsTheCharsetOfTheContentType) {
  struct Case {
    std::string body, content_type, expected;
  };
  // Without a charset the body is read as UTF-8, with bad bytes becoming U+FFFD. Charset names
  // match in any letter case and may be quoted. An unknown name, or one with a suffix such as
  // //TRANSLIT, falls back to UTF-8. A sequence cut off at the end gives one U+FFFD. For UTF-16, a
  // byte-order mark decides the order even when the charset names UTF-16LE; without a mark, the
  // named order is used.
  const Case cases[] = {
      {"维护中", "text/plain", "维护中"},
      {"维护中", "text/plain; charset=utf-8", "维护中"},
      {"ok\xFF", "text/plain", "ok\uFFFD"},
      {"\xCE\xAC\xBB\xA4\xD6\xD0", "text/html; charset=GBK", "维护中"},
      {"\xCE\xAC\xBB\xA4\xD6\xD0", "text/html;charset=\"gb2312\"", "维护中"},
      {std::string("o\0k\0", 4), "text/plain; charset=UTF-16LE", "ok"},
      {"caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "café €"},
      {"caf\xE9", "text/plain; charset=x-unknown", "caf\uFFFD"},
      {"caf\xE9", "text/plain; charset=latin1//TRANSLIT", "caf\uFFFD"},
      // Any charset the system's converter knows; only the bad sequences are replaced.
      {"\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86", "text/plain; charset=Shift_JIS", "メンテナンス中"},
      {"\x83\x81\xFF\x83\x93", "text/plain; charset=shift_jis", "メ\uFFFDン"},
      {"\xBA\xFB\xC5\x40\xA4\xA4", "text/html; charset=big5", "維護中"},
      {"\xC1\xA1\xB0\xCB\x20\xC1\xDF", "text/html; charset=EUC-KR", "점검 중"},
      {"\xD4\xC5\xD3\xD4", "text/plain; charset=koi8-r", "тест"},
      {"\xCE\xAC\xFF\xBB\xA4\xD6\xD0", "text/plain; charset=gbk", "维\uFFFD护中"},
      {"\xCE\xAC\xBB", "text/plain; charset=gb2312", "维\uFFFD"},
      // UTF-16 follows its byte-order mark.
      {std::string("\xFF\xFEo\0k\0", 6), "text/plain; charset=utf-16", "ok"},
      {std::string("\xFE\xFF\0o\0k", 6), "text/plain; charset=utf-16", "ok"},
      {std::string("\xFE\xFF\0o\0k", 6), "text/plain; charset=UTF-16LE", "ok"},
      {std::string("\0o\0k", 4), "text/plain; charset=utf-16be", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_reply_text(c.body, c.content_type), c.expected) << c.content_type;
}

}  // namespace
}  // namespace brenlow
