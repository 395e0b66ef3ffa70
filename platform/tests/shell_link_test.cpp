/*
 * Tests the shell link encoder in four ways, starting from a target path and a file size and
 * giving bytes or an error. Its output is compared against a fixed hex dump of every structure. A
 * saved link is read back by the external lnkinfo tool. make_shell_link is compared with encoding
 * the size read from disk. Targets it must refuse are checked against exact error values built
 * with fail.
 */
#include "platform/shell_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.h"

namespace platform {
namespace {

using ::testing::HasSubstr;

TEST(ShellLink, EncodesTheFormatsStructuresByteForByte) {
  const std::string expected =
      // header: size, link class, flags (ID list, relative path, working dir, Unicode), archive
      "4C000000"
      "0114020000000000C000000000000046"
      "99000000"
      "20000000"
      // three times, file size, icon index, normal window, hot key, reserved
      "000000000000000000000000000000000000000000000000"
      "07000000"
      "00000000"
      "01000000"
      "0000"
      "00000000000000000000"
      // item-ID list of 0x63 bytes: My Computer, volume "/", folder "opt", file "a.exe", end
      "6300"
      "14001F50E04FD020EA3A6910A2D808002B30309D"
      "19002F2F000000000000000000000000000000000000000000"
      "18003500000000000000000010006F0070007400"
      "00000000"
      "1C0036000700000000000000200061002E00650078006500"
      "00000000"
      "0000"
      // relative path "./a.exe", working directory "/opt", no extra data
      "07002E002F0061002E00650078006500"
      "04002F006F0070007400"
      "00000000";
  // The size 7 given here is the little-endian "07000000" after the three zeroed times.
  const auto link = encode_shell_link({"/opt/a.exe", 7});
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(testsupport::to_hex(*link), expected);
}

// Turns each tab into a space and drops a tab that directly follows a space, so alignment runs
// collapse. For example, "File size\t\t: 7" becomes "File size : 7". A tab after a newline becomes
// one space, as in "\n Name".
std::string squeeze_tabs(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\t' || out.empty() || out.back() != ' ') out += c == '\t' ? ' ' : c;
  return out;
}

TEST(ShellLink, AnIndependentReaderFindsTheTargetTheStringsAndTheSize) {
  testsupport::TempDir dir;
  const auto link = encode_shell_link({"/opt/通达信 助手/ostrel.exe", 74565});
  ASSERT_TRUE(link) << link.error();
  ASSERT_TRUE(save_shell_link(dir / "Ostrelvista.lnk", *link));
  const auto info = testsupport::run_command({"lnkinfo", (dir / "Ostrelvista.lnk").string()});
  // lnkinfo's output and error text are printed on failure, to show why it refused the file.
  ASSERT_EQ(info.exit_code, 0) << info.out << info.err;
  const std::string out = squeeze_tabs(info.out);
  // Five items: My Computer, the volume "/", the folders "opt" and "通达信 助手", and the file.
  for (const char* line :
       {"Contains a link target identifier", "Contains a relative path string", "Contains a working directory string",
        "File size : 74565 bytes", "Relative path : ./ostrel.exe", "Working directory : /opt/通达信 助手",
        "Number of items : 5", "Shell folder name : My Computer", "Volume name : /",
        "0x35 (File entry: Directory)\n Name : opt", "Name : 通达信 助手",
        "0x36 (File entry: File)\n Name : ostrel.exe"})
    EXPECT_THAT(out, HasSubstr(line));
  // The header flags name only the ID list, relative path, working directory and Unicode, so no
  // description or argument strings appear.
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Contains a description string")));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Contains a command line arguments string")));
}

TEST(ShellLink, MakesALinkWithTheTargetsSize) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "ostrel", std::string(1000, 'x'));
  // The size comes from the file on disk, 1000 bytes here. A missing target yields the operating
  // system's message as the error.
  EXPECT_EQ(make_shell_link(dir / "ostrel"), encode_shell_link({dir / "ostrel", 1000}));
  EXPECT_EQ(make_shell_link(dir / "missing"), fail("No such file or directory (os error 2)"));
}

TEST(ShellLink, RefusesTargetsItCannotDescribe) {
  struct Case {
    std::string path;
    std::string error;
  };
  // A relative path, a path ending in a separator, a component that is not UTF-8, and a 40000-byte
  // component.
  const Case cases[] = {
      {"ostrel", "the target \"ostrel\" is not an absolute path"},
      {"/opt/ostrel/", "the target \"/opt/ostrel/\" names no file"},
      {"/opt/\xFF/ostrel", "the name \"\xFF\" is not UTF-8"},
      {"/opt/" + std::string(40000, 'n'), "the name \"" + std::string(40000, 'n') + "\" is too long"},
  };
  // Only the first 20 characters are printed, so the 40000-byte case stays readable.
  for (const auto& c : cases) EXPECT_EQ(encode_shell_link({c.path, 1}), fail(c.error)) << c.path.substr(0, 20);
}

}  // namespace
}  // namespace platform
