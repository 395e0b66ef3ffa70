/*
 * Exercises save_response_files and build_config_ini in a fresh temporary directory per test,
 * checking the files written from an ApiResponse and the lines printed to a captured console
 * stream. The cases cover which optional parts of a reply produce which files, and how config.ini
 * merges the reply's AUTH and QUEUE sections with sections already on disk. They also cover which
 * server addresses get stored and at which point writing stops when a value or the picture is bad.
 * The stored address is read back through load_server_address from the same directory.
 */
#include "response_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/crypto.h"
#include "test_support.h"

namespace brenlow {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Only the status is set, so every optional part of the reply starts absent and each test adds
// just what it checks.
ApiResponse ok_reply() { return ApiResponse{.status = "ok"}; }

TEST(SaveResponseFiles, StatusOnlyWritesAnEmptyConfigAndNothingElse) {
  TempDir dir;
  std::ostringstream console;
  ASSERT_TRUE(save_response_files(ok_reply(), console, dir.path()));
  EXPECT_EQ(read_file(dir / "config.ini"), "");
  EXPECT_EQ(console.str(), "✅ 已保存 config.ini\n");
  // Counting the directory's entries proves that no announcement, picture or address file is
  // created when the reply lacks those parts.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SaveResponseFiles, WritesEveryFileAsTheReplyCarriesIt) {
  TempDir dir;
  ApiResponse reply = ok_reply();
  reply.auth = Auth{"0123456789abcdef_0123456789abcdef"};
  reply.queue_time = "09:25:00";
  reply.announcement = Announcement{"标题", "第一行\n第二行", "2026-12-01 09:30:00"};
  // Binary picture bytes: the reply carries them Base64-encoded, and advertisement.png must hold
  // them unchanged.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  reply.advertisement = Advertisement{"x.jpg", platform::base64_encode(png)};
  reply.ip = " http://10.0.0.2:58000";
  std::ostringstream console;
  ASSERT_TRUE(save_response_files(reply, console, dir.path()));

  EXPECT_EQ(read_file(dir / "config.ini"),
            "[AUTH]\nmachine_code = 0123456789abcdef_0123456789abcdef\n[QUEUE]\nqueue_time = 09:25:00\n");
  const std::string announcement = read_file(dir / "announcement.ini");
  // The local update time is taken at save time, so only its shape is matched; the two-line
  // content is written as it stands.
  EXPECT_TRUE(
      std::regex_match(announcement, std::regex("\\[ANNOUNCEMENT\\]\ntitle = 标题\ncontent = 第一行\n第二行\n"
                                                "publish_time = 2026-12-01 09:30:00\n"
                                                "local_update_time = \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n")))
      << announcement;
  EXPECT_EQ(read_file(dir / "advertisement.png"), png);
  EXPECT_EQ(load_server_address(dir.path()), " http://10.0.0.2:58000");  // stored with its blank
  // Only the config and the address print a line; the announcement and the picture are saved
  // without one.
  EXPECT_EQ(console.str(), "✅ 已保存 config.ini\n✅ 本地服务器地址已更新。\n");
}

// A queue time alone gives a config with only the QUEUE section, and an empty Base64 string still
// writes advertisement.png, with no bytes.
TEST(SaveResponseFiles, QueueTimeWithoutAuthAndEmptyPicture) {
  TempDir dir;
  ApiResponse reply = ok_reply();
  reply.queue_time = "21:00:00";
  reply.advertisement = Advertisement{"a.png", ""};
  std::ostringstream console;
  ASSERT_TRUE(save_response_files(reply, console, dir.path()));
  EXPECT_EQ(read_file(dir / "config.ini"), "[QUEUE]\nqueue_time = 21:00:00\n");
  EXPECT_EQ(read_file(dir / "advertisement.png"), "");
}

// The old [auth] matches AUTH whatever its case and is replaced, and [QUEUE] is dropped although
// the reply has no queue time. The remaining sections follow the new ones, with their line ends
// and indentation unchanged.
TEST(SaveResponseFiles, KeepsSectionsOfOtherProgramsAfterItsOwn) {
  TempDir dir;
  write_file(dir / "config.ini",
             "[auth]\nmachine_code = old\n[OVERLAY]\r\nanalysis=false\nminutes=true\n[QUEUE]\nqueue_time = 1\n"
             "[Other]\n  key = v\n");
  ApiResponse reply = ok_reply();
  reply.auth = Auth{"new"};
  std::ostringstream console;
  ASSERT_TRUE(save_response_files(reply, console, dir.path()));
  EXPECT_EQ(read_file(dir / "config.ini"),
            "[AUTH]\nmachine_code = new\n[OVERLAY]\r\nanalysis=false\nminutes=true\n[Other]\n  key = v\n");
}

TEST(BuildConfigIni, DropsEverySectionTheReadersSeeAsItsOwnAndWhatWouldMakeTheFileUnreadable) {
  ApiResponse reply = ok_reply();
  reply.auth = Auth{"new"};
  reply.queue_time = "2";
  const std::string own = "[AUTH]\nmachine_code = new\n[QUEUE]\nqueue_time = 2\n";
  struct Case {
    std::string existing, kept;
  };
  // Each case shows a rule: header names are trimmed and compared without case, and text after the
  // closing bracket does not change the name. Comment lines and comments after a header are not
  // headers, and lines before the first header are dropped. A section whose header is unclosed or
  // whose bytes are not UTF-8 is dropped whole, while a line with an empty key is dropped alone.
  const Case cases[] = {
      {"[ AUTH ]\nmachine_code = old\n[OVERLAY]\nanalysis=false\n", "[OVERLAY]\nanalysis=false\n"},
      {"[AUTH] ; note\nmachine_code = old\n[Queue]  # x\nqueue_time = 1\n[OVERLAY]\nminutes=false\n",
       "[OVERLAY]\nminutes=false\n"},
      {"[\tauth\t]\r\nmachine_code = old\r\n[AUTH]x\nmachine_code = older\n", ""},
      {"[OVERLAY] ; [AUTH]\nanalysis=false\n", "[OVERLAY] ; [AUTH]\nanalysis=false\n"},
      {"# [AUTH]\n[OVERLAY]\n# note\n; other\nanalysis=false\n", "[OVERLAY]\n# note\n; other\nanalysis=false\n"},
      // A header without its closing bracket would make the client refuse the whole file.
      {"[overlay]\nanalysis=false\n[auth\nmachine_code = old\n[Other]\nk=v\n", "[overlay]\nanalysis=false\n[Other]\nk=v\n"},
      // So would a line with an empty key.
      {"[OVERLAY]\nanalysis=false\n= orphan\n  : x\nminutes=false\n", "[OVERLAY]\nanalysis=false\nminutes=false\n"},
      // Sections that are not UTF-8 go; the others stay.
      {"[OVERLAY]\nanalysis=false\n[Other]\nname=\xFF\xFE\n[Third]\nk=v\n", "[OVERLAY]\nanalysis=false\n[Third]\nk=v\n"},
      {"\xFFjunk\n[\xC3]\nk=v\n[OVERLAY]\nminutes=false\n", "[OVERLAY]\nminutes=false\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_config_ini(reply, c.existing), own + c.kept) << testsupport::to_hex(c.existing);
}

TEST(SaveResponseFiles, KeepsTheOverlaySectionOfAConfigThatIsPartlyNotUtf8) {
  TempDir dir;
  // The bad bytes lie only in the AUTH section, which the reply replaces, so the OVERLAY section
  // survives.
  write_file(dir / "config.ini", "[AUTH]\nmachine_code = \xB2\xE2\n[OVERLAY]\nanalysis=false\nminutes=true\n");
  ApiResponse reply = ok_reply();
  reply.auth = Auth{"new"};
  std::ostringstream console;
  ASSERT_TRUE(save_response_files(reply, console, dir.path()));
  EXPECT_EQ(read_file(dir / "config.ini"), "[AUTH]\nmachine_code = new\n[OVERLAY]\nanalysis=false\nminutes=true\n");
}

TEST(SaveResponseFiles, IpIsStoredOnlyWhenUsable) {
  struct Case {
    const char* ip;
    bool stored;
  };
  const Case cases[] = {
      {"http://10.1.2.3:58000", true},
      {"https://data.example.test", true},
      {" http://h:1", true},
      {"", false},
      {"   ", false},
      {"admin", false},
      {" AdMiN ", false},
      {"ftp://h:1", false},
      {"h:1", false},
      {"http://h:1\r\n", false},
      {"http://h\n:1", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // A prior address lets each rejected case show that the stored one stays in place and that no
    // update line is printed.
    write_server_address("http://old:58000", dir.path());
    ApiResponse reply = ok_reply();
    reply.ip = c.ip;
    std::ostringstream console;
    ASSERT_TRUE(save_response_files(reply, console, dir.path())) << c.ip;
    EXPECT_EQ(load_server_address(dir.path()), c.stored ? std::string(c.ip) : "http://old:58000") << c.ip;
    EXPECT_EQ(console.str().find("本地服务器地址已更新") != std::string::npos, c.stored) << c.ip;
  }
}

// A line break or NUL in machine_code or queue_time is refused before any file is touched, so the
// old config stays and no announcement appears.
TEST(SaveResponseFiles, LineBreaksInConfigValuesFailBeforeAnythingIsWritten) {
  for (const char* bad : {"a\nb", "a\rb", "a\0b"}) {
    TempDir dir;
    write_file(dir / "config.ini", "[AUTH]\nmachine_code = kept\n");
    for (int which = 0; which < 2; ++which) {
      ApiResponse reply = ok_reply();
      reply.announcement = Announcement{"t", "c", "p"};
      // Giving the length 3 keeps the NUL inside "a\0b", which building from the pointer alone
      // would cut off.
      const std::string value(bad, 3);
      if (which == 0)
        reply.auth = Auth{value};
      else
        reply.queue_time = value;
      std::ostringstream console;
      EXPECT_FALSE(save_response_files(reply, console, dir.path()));
      EXPECT_EQ(read_file(dir / "config.ini"), "[AUTH]\nmachine_code = kept\n");
      EXPECT_FALSE(std::filesystem::exists(dir / "announcement.ini"));
    }
  }
}

// Writing goes config, then announcement, then picture, then address, so a malformed Base64
// picture fails after the first two are written and leaves the old picture and the old address.
TEST(SaveResponseFiles, BadPictureFailsAfterConfigAndNoticeAndStopsThere) {
  for (const char* data : {"iVBO\nRw==", "iVBORw", "iVBORx=="}) {
    TempDir dir;
    write_file(dir / "advertisement.png", "old picture");
    write_server_address("http://old:1", dir.path());
    ApiResponse reply = ok_reply();
    reply.auth = Auth{"m"};
    reply.announcement = Announcement{"t", "c", "p"};
    reply.advertisement = Advertisement{"a.png", data};
    reply.ip = "http://new:1";
    std::ostringstream console;
    EXPECT_FALSE(save_response_files(reply, console, dir.path())) << data;
    EXPECT_EQ(read_file(dir / "config.ini"), "[AUTH]\nmachine_code = m\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "announcement.ini"));
    EXPECT_EQ(read_file(dir / "advertisement.png"), "old picture");
    EXPECT_EQ(load_server_address(dir.path()), "http://old:1");
  }
}

TEST(SaveResponseFiles, AWriteFailureIsReported) {
  TempDir dir;
  // A directory where config.ini should be makes the write fail; the success line comes only after
  // a write, so the console stays empty.
  std::filesystem::create_directory(dir / "config.ini");
  std::ostringstream console;
  auto saved = save_response_files(ok_reply(), console, dir.path());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), ::testing::HasSubstr("os error"));
  EXPECT_EQ(console.str(), "");
}

}  // namespace
}  // namespace brenlow
