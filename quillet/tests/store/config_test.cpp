/*
 * Checks how load_config, read_server_address and read_tdx_directory read the files in a
 * directory. load_config needs config.ini with machine_code in an AUTH section, found in any
 * letter case, and only then reads the server address file. ConfigDir writes both files, the
 * address through the same writer the updater uses, so each case passes or fails on config.ini
 * alone. read_tdx_directory picks a decoding from the file's byte-order mark and reports through a
 * console record rather than an error. config.ini lets a comment start mid-line while
 * tdx_settings.ini does not, and parse_ini's two CommentRule values show that difference directly.
 */
#include "store/config.h"

#include <gtest/gtest.h>

#include "server_address.h"
#include "test_support.h"

namespace quillet {
namespace {

using namespace std::string_literals;

// Encodes each UTF-16 code unit as two bytes, low byte first, so u'A' (0x0041) becomes 0x41 0x00.
// No byte-order mark is added; cases prepend one when they need it.
std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Like utf16le but high byte first, so u'A' becomes 0x00 0x41; cases pair it with the FE FF mark.
std::string utf16be(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return bytes;
}

// A temporary directory holding config.ini, left absent when config_ini is nullopt, and the server
// address file, whose default address is the one the machine_code cases expect back.
struct ConfigDir {
  testsupport::TempDir dir;
  explicit ConfigDir(std::optional<std::string> config_ini, std::string address = "http://127.0.0.1:58000") {
    if (config_ini) testsupport::write_file(dir / "config.ini", *config_ini);
    // The address file is written in every case, so a load_config failure among the AUTH cases
    // comes from config.ini alone.
    EXPECT_TRUE(brenlow::write_server_address(address, dir.path()));
  }
};

TEST(LoadConfig, ReadsMachineCodeFromTheAuthSection) {
  struct Case {
    std::string config_ini;
    platform::Result<std::string> machine_code;
  };
  // The updater's layout: machine_code must still be found with another section after AUTH.
  const std::string updater = "[AUTH]\nmachine_code = 0123abcd_4567ef89\n[QUEUE]\nqueue_time = 09:30\n";
  const Case cases[] = {
      {updater, "0123abcd_4567ef89"},
      // the same file after the tray host added its section
      {updater + "\n[OVERLAY]\nanalysis=false\nminutes=true\n", "0123abcd_4567ef89"},
      {"[auth]\r\nMACHINE_CODE=m1\r\n", "m1"},
      {"[ Auth ] trailing words\nMachine_Code: m2 ; note\n", "m2"},
      {"; comment\n[AUTH]\n# x = y\n\u3000machine_code\u3000=\u3000m3\u3000\n", "m3"},
      {"[AUTH]\nmachine_code = a#b\n", "a"},
      {"[AUTH]\nmachine_code = first\nmachine_code = second\n", "second"},
      {"[AUTH]\nmachine_code = kept\n[QUEUE]\n[AUTH]\nother = 1\n", "kept"},
      {"[AUTH]\nmachine_code =\n", ""},
      {"[OVERLAY]\nanalysis=true\n", platform::fail("machine_code not found in config.ini")},
      {"machine_code = m\n[AUTH]\n", platform::fail("machine_code not found in config.ini")},
      {"[QUEUE]\nmachine_code = m\n", platform::fail("machine_code not found in config.ini")},
      {"[AUTH]\nmachine_code\n", platform::fail("machine_code not found in config.ini")},
      {"", platform::fail("machine_code not found in config.ini")},
      {"[AUTH]\nmachine_code = m\n[AUTH\n",
       platform::fail(
           "couldn't read config.ini: line 2: Found opening bracket for section name but no closing bracket")},
      {"[AUTH]\n  = x\nmachine_code = m\n", platform::fail("couldn't read config.ini: line 1:0: Key cannot be empty")},
      {"[AUTH]\nmachine_code = m\n:x\n", platform::fail("couldn't read config.ini: line 2:0: Key cannot be empty")},
      {"[AUTH]\nmachine_code = \xFF\n", platform::fail("couldn't read config.ini: stream did not contain valid UTF-8")},
  };
  for (const auto& c : cases) {
    ConfigDir dir(c.config_ini);
    const auto config = load_config(dir.dir.path());
    // A value in the expected Result means success; the address must then be ConfigDir's default.
    if (c.machine_code) {
      ASSERT_TRUE(config) << c.config_ini << config.error();
      EXPECT_EQ(config->machine_code, *c.machine_code) << c.config_ini;
      EXPECT_EQ(config->server_address, "http://127.0.0.1:58000");
    } else {
      // An error in the expected Result must match the returned error text exactly.
      ASSERT_FALSE(config) << c.config_ini;
      EXPECT_EQ(config.error(), c.machine_code.error()) << c.config_ini;
    }
  }
}

// Each write below clears one failure, which shows the order of checks: a missing config.ini, then
// a missing machine_code, and only then the address file, which this directory never gets.
TEST(LoadConfig, ConfigProblemsComeBeforeTheAddressFile) {
  testsupport::TempDir dir;
  EXPECT_EQ(load_config(dir.path()).error(), "config.ini not found");
  testsupport::write_file(dir / "config.ini", "[OVERLAY]\n");
  EXPECT_EQ(load_config(dir.path()).error(), "machine_code not found in config.ini");
  testsupport::write_file(dir / "config.ini", "[AUTH]\nmachine_code = m\n");
  EXPECT_EQ(load_config(dir.path()).error(), "server_addr.dat is empty or not found");
}

TEST(ServerAddressFile, ReadsWhatTheUpdaterWrites) {
  const std::string addresses[] = {"http://127.0.0.1:58000", " http://h:1 ",
                                   "https://a-rather-long-host-name.example.test:8443", "http://数据.test:1"};
  for (const auto& address : addresses) {
    ConfigDir dir("[AUTH]\nmachine_code=m\n", address);
    EXPECT_EQ(read_server_address(dir.dir.path()), address);
    // a line end added by hand
    testsupport::write_file(dir.dir / "server_addr.dat", testsupport::read_file(dir.dir / "server_addr.dat") + "\r\n");
    EXPECT_EQ(load_config(dir.dir.path())->server_address, address);
  }
}

TEST(ServerAddressFile, UnusableContentFails) {
  // Content the address writer produces, made unreadable only by dropping its trailing '='
  // padding.
  std::string unpadded = brenlow::obfuscate_server_address("http://a:1");
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // Base64 of one byte that turns into 0xFF against the first key byte.
  const std::string bad_utf8 = brenlow::obfuscate_server_address("\xFF");
  struct Case {
    std::optional<std::string> content;
    std::string error_part;
  };
  // Missing, empty and whitespace-only files share one message, and undecodable bytes report
  // UTF-8. An empty error_part only demands some message other than the empty-or-missing one.
  const Case cases[] = {
      {std::nullopt, "server_addr.dat is empty or not found"},
      {"", "server_addr.dat is empty or not found"},
      {" \r\n\t", "server_addr.dat is empty or not found"},
      {"\xFF\xFE", "stream did not contain valid UTF-8"},
      {unpadded, ""},
      {"aHR0cA==*", ""},
      {bad_utf8, "UTF-8"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    if (c.content) testsupport::write_file(dir / "server_addr.dat", *c.content);
    const auto address = read_server_address(dir.path());
    ASSERT_FALSE(address) << *address;
    EXPECT_NE(address.error().find(c.error_part), std::string::npos) << address.error();
    if (c.error_part.empty()) {
      EXPECT_NE(address.error(), "server_addr.dat is empty or not found");
    }
  }
}

// The first bytes choose the decoding: FF FE gives UTF-16LE, FE FF gives UTF-16BE, EF BB BF gives
// UTF-8, and no mark means UTF-16LE. Section and key match in any letter case, spaces around the
// value are trimmed and a surrogate pair survives. Any parse error, an unclosed section or an
// empty key, gives no directory even when the key was read before it.
TEST(TdxSettings, ReadsTheDirectoryWhateverTheMark) {
  const std::u16string tray_host = u"[Paths]\r\nTDX_Directory=D:\\通达信 new\r\n";
  struct Case {
    std::string bytes;
    std::optional<std::string> directory;
  };
  const Case cases[] = {
      {"\xFF\xFE" + utf16le(tray_host), "D:\\通达信 new"},
      {"\xFE\xFF" + utf16be(tray_host), "D:\\通达信 new"},
      {"\xEF\xBB\xBF[Paths]\r\nTDX_Directory=D:\\通达信 new\r\n", "D:\\通达信 new"},
      {utf16le(u"[paths]\ntdx_directory = /opt/tdx\n"), "/opt/tdx"},
      {"[Paths]\nTDX_Directory=D:\\tdx\n", std::nullopt},  // UTF-8 without a mark is read as UTF-16LE
      {"", std::nullopt},
      {"\xFF", std::nullopt},
      {"\xFF\xFE" + utf16le(u"[Paths]\r\nTDX_Directory=\r\n"), ""},
      // ";" and "#" are legal in directory names: only a line's first character starts a comment
      {"\xFF\xFE" + utf16le(u"; note\r\n[Paths] ; note\r\n#TDX_Directory=x\r\nTDX_Directory=D:\\a#b;c \r\n"),
       "D:\\a#b;c"},
      {"\xFF\xFE" + utf16le(u"[Paths]\r\nTDX_Directory=\U0001F600\r\n"), "\U0001F600"},
      {"\xFF\xFE" + utf16le(u"[Other]\r\nTDX_Directory=x\r\n"), std::nullopt},
      {"\xFF\xFE" + utf16le(u"TDX_Directory=x\r\n"), std::nullopt},
      {"\xFF\xFE" + utf16le(u"[Paths]\r\nTDX_Directory\r\n"), std::nullopt},
      {"\xFF\xFE" + utf16le(u"[Paths]\r\nTDX_Directory=x\r\n[Broken\r\n"), std::nullopt},
      {"\xFF\xFE" + utf16le(u"[Paths]\r\nTDX_Directory=x\r\n=y\r\n"), std::nullopt},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "tdx_settings.ini", c.bytes);
    // The bytes are shown in hex on failure, since most cases are not printable text.
    EXPECT_EQ(read_tdx_directory(dir.path()).directory, c.directory) << testsupport::to_hex(c.bytes);
  }
}

// A missing file is not an error: there is no directory, one notice goes to standard output and
// nothing goes to standard error.
TEST(TdxSettings, MissingFileGivesNothing) {
  testsupport::TempDir dir;
  const auto read = read_tdx_directory(dir.path());
  EXPECT_EQ(read.directory, std::nullopt);
  EXPECT_EQ(stream_text(read.console, ConsoleStream::out), "tdx_settings.ini not found, skipping TDX integration.\n");
  EXPECT_EQ(stream_text(read.console, ConsoleStream::err), "");
}

// Both rules find the section and key in any letter case. Only the cut differs: anywhere stops the
// value at the ';', giving "a", while line_start keeps "a;b#c".
TEST(TdxSettings, TheTwoDialectsDifferOnlyInWhereCommentsStart) {
  const std::string text = "[Paths]\nkey = a;b#c\n";
  EXPECT_EQ(ini_value(*parse_ini(text, CommentRule::anywhere), "paths", "KEY"), "a");
  EXPECT_EQ(ini_value(*parse_ini(text, CommentRule::line_start), "paths", "KEY"), "a;b#c");
}

}  // namespace
}  // namespace quillet
