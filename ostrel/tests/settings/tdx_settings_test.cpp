/*
 * Tests for the terminal-path settings. Choosing a terminal directory writes tdx_settings.ini into
 * a data directory, ensure_tdx_path_configured reads it back and checks the directory, and
 * decode_text_file guesses the file's encoding. The helpers build terminal folders on disk and the
 * bytes the settings code writes, so files are compared byte for byte. Statuses are compared
 * through their JSON form.
 */
#include "settings/tdx_settings.h"

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/gbk.h"
#include "platform/utf16.h"
#include "test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

constexpr const char* kInvalidChoice = "不合法路径：找不到 T0002\\signals 目录，请重新选择正确的通达信安装目录";
constexpr const char* kUnknownEncoding = "文件编码无法识别（既不是 UTF-16LE、UTF-8 也不是 GBK）";

std::string utf16le(std::string_view text) { return *platform::encode_utf16le(text); }
// The FF FE mark followed by UTF-16LE text, the form set_new_tdx_path writes and the tests compare
// against.
std::string host_bytes(std::string_view text) { return "\xFF\xFE" + utf16le(text); }

// A terminal folder named `name` inside `root`, with its T0002/signals.
std::string terminal_dir(const TempDir& root, const std::string& name) {
  // The signals folder is what makes a directory acceptable; a folder holding only T0002 is
  // refused.
  fs::create_directories(root / name / "T0002" / "signals");
  return (root / name).string();
}

TEST(SetNewTdxPath, CreatesTheFileInTheHostsOwnBytesAndReadsItBack) {
  TempDir root, data;
  const std::string dir = terminal_dir(root, "new_tdx 通达信");
  const auto status = set_new_tdx_path(dir, data.path());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(to_json(*status), to_json(TdxPathStatus{dir, true, ""}));
  EXPECT_EQ(read_file(data / "tdx_settings.ini"), host_bytes("[Paths]\r\nTDX_Directory=" + dir + "\r\n"));
  // Reading back the file just written gives the same status, so writer and reader agree on the
  // format.
  EXPECT_EQ(to_json(ensure_tdx_path_configured(data.path())), to_json(TdxPathStatus{dir, true, ""}));
}

TEST(SetNewTdxPath, RefusesADirectoryWithoutSignalsOrHoldingLineBreaksAndWritesNothing) {
  TempDir root, data;
  const std::string old = host_bytes("[Paths]\r\nTDX_Directory=C:\\tdx\r\n");
  write_file(data / "tdx_settings.ini", old);
  fs::create_directories(root / "no_signals" / "T0002");
  // The others exist with T0002/signals inside, but would add lines or name another path: a blank
  // at either end is trimmed away by every reader of the file.
  const std::string candidates[] = {(root / "no_signals").string(), "", terminal_dir(root, "a\nb"),
                                    terminal_dir(root, "a\rb"), terminal_dir(root, "x") + std::string(1, '\0'),
                                    terminal_dir(root, "trail "), terminal_dir(root, "tab\t"),
                                    terminal_dir(root, "wide\u3000"), " " + terminal_dir(root, "lead")};
  for (const auto& dir : candidates) {
    const auto status = set_new_tdx_path(dir, data.path());
    // A refused choice is not a failed call: the Result holds a status marked invalid with the
    // fixed message, and the old file stays byte for byte.
    ASSERT_TRUE(status);
    EXPECT_EQ(to_json(*status), to_json(TdxPathStatus{"", false, kInvalidChoice})) << dir;
    EXPECT_EQ(read_file(data / "tdx_settings.ini"), old);
  }
}

TEST(SetNewTdxPath, RewritesAnExistingFileKeepingTheOtherLines) {
  struct Case {
    std::string before;  // bytes of the existing file
    std::string after;   // text of the rewritten one, written as the host writes it
  };
  TempDir root;
  const std::string d = terminal_dir(root, "tdx");
  const std::string k = "TDX_Directory=" + d + "\r\n";
  // Per the cases, the key goes after the last line of the first recognised [Paths] section,
  // before the next header; with no such section, a blank line and a new section are appended.
  // Header and key match without regard to case or blanks, and a header followed by a comment is
  // not recognised. A commented key is kept, every existing key is replaced, and LF becomes CR LF
  // in host bytes whatever the input encoding.
  const Case cases[] = {
      {host_bytes("[Paths]\r\nOther=1\r\n[Second]\r\nkey=v\r\n"),
       "[Paths]\r\nOther=1\r\n" + k + "[Second]\r\nkey=v\r\n"},
      {host_bytes("[General]\r\na=1"), "[General]\r\na=1\r\n\r\n[Paths]\r\n" + k},
      {"\xFF\xFE", "\r\n[Paths]\r\n" + k},
      {host_bytes("  [PATHS]\r\n  tdx_directory = D:\\old \r\nx=1\r\n"), "  [PATHS]\r\n" + k + "x=1\r\n"},
      {host_bytes("[Paths] ; note\r\nTDX_Directory=D:\\old\r\n"),
       "[Paths] ; note\r\nTDX_Directory=D:\\old\r\n\r\n[Paths]\r\n" + k},
      {host_bytes("[Paths]\r\n#TDX_Directory=D:\\old\r\n"), "[Paths]\r\n#TDX_Directory=D:\\old\r\n" + k},
      {host_bytes("[Paths]\nTDX_Directory=a\nTDX_Directory=b\n[Paths]\n"), "[Paths]\r\n" + k + k + "[Paths]\r\n"},
      {"[Paths]\nTDX_Directory=D:\\old\n", "[Paths]\r\n" + k},  // odd-length UTF-8
  };
  for (const auto& c : cases) {
    TempDir data;
    write_file(data / "tdx_settings.ini", c.before);
    const auto status = set_new_tdx_path(d, data.path());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->is_valid);
    EXPECT_EQ(read_file(data / "tdx_settings.ini"), host_bytes(c.after)) << c.before;
  }
}

TEST(SetNewTdxPath, AnUndecodableFileIsAnErrorAndStaysAsItWas) {
  TempDir root, data;
  // Three bytes follow the FF FE mark, an odd count that cannot be UTF-16; the failed decode
  // leaves the file untouched.
  const std::string bad = "\xFF\xFE\x41\x00\x42";
  write_file(data / "tdx_settings.ini", bad);
  EXPECT_EQ(set_new_tdx_path(terminal_dir(root, "tdx"), data.path()), platform::fail(kUnknownEncoding));
  EXPECT_EQ(read_file(data / "tdx_settings.ini"), bad);
}

TEST(DecodeTextFile, TriesUtf16ThenUtf8ThenGbk) {
  struct Case {
    std::string bytes;
    Result<std::string> expected;
  };
  // The cases fix the order. A UTF-16 mark decides first, and even-length ASCII without a mark is
  // read as UTF-16LE, yet an even input with the UTF-8 mark decodes as UTF-8 with the mark
  // dropped. Odd input is tried as UTF-8, keeping a mark as U+FEFF, then as GBK. Marked even input
  // that is not UTF-8 fails instead of falling back.
  const Case cases[] = {
      {host_bytes("[Paths]\r\n"), "[Paths]\r\n"},
      {"\xFE\xFF" + std::string("\0[\0P", 4), "[P"},  // UTF-16BE, even
      {"\xEF\xBB\xBF"
       "abc",
       "abc"},  // UTF-8 with mark, even: step 3 drops it
      {"\xEF\xBB\xBF"
       "ab",
       "\xEF\xBB\xBF"
       "ab"},                                                    // odd: kept as U+FEFF
      {"[Paths]", "[Paths]"},                                    // odd UTF-8
      {"D:\\" + *platform::encode_gbk("通达信"), "D:\\通达信"},  // odd GBK
      {"abcd", platform::decode_utf16le("abcd").text},           // even ASCII reads as UTF-16LE
      {"", ""},
      {"\xFF\xFE\x41\x00\x42", platform::fail(kUnknownEncoding)},  // odd after the mark
      {"\xFF", platform::fail(kUnknownEncoding)},
      {"\xEF\xBB\xBF\xD6\xD0\xCE", platform::fail(kUnknownEncoding)},  // marked UTF-8, not UTF-8
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "f.ini", c.bytes);
    EXPECT_EQ(decode_text_file(dir / "f.ini"), c.expected) << testsupport::to_hex(c.bytes);
  }
  // A missing file fails with the system's error text, not the encoding message.
  EXPECT_EQ(decode_text_file(dir / "missing.ini"), platform::fail("No such file or directory (os error 2)"));
}

// `text` with a last line end of LF or CR LF, whichever makes the encoded length odd or even.
std::string with_parity(const std::string& text, bool odd, bool gbk = false) {
  for (std::string end : {"\n", "\r\n"}) {
    const std::string whole = text + end;
    const std::size_t size = gbk ? platform::encode_gbk(whole)->size() : whole.size();
    // LF and CR LF differ by one byte in either encoding, so one of the two endings gives the
    // wanted parity.
    if ((size % 2 == 1) == odd) return gbk ? *platform::encode_gbk(whole) : whole;
  }
  return {};
}

TEST(EnsureTdxPathConfigured, ReadsEveryEncodingTheHostAcceptsAndClearsAnInvalidDirectory) {
  TempDir root;
  const std::string d = terminal_dir(root, "通达信");
  const std::string body = "[Paths]\r\nTDX_Directory = " + d;
  const TdxPathStatus found{d, true, ""};
  const TdxPathStatus missing{"", false, "通达信路径未配置，请手动设置"};
  struct Case {
    std::string name;
    std::optional<std::string> bytes;
    TdxPathStatus expected;
  };
  // Parity matters because even input without a mark is read as UTF-16LE. The even ASCII case thus
  // decodes into unrelated text and finds no path, while the marked UTF-8 case is 3 plus an odd
  // count, even.
  const Case cases[] = {
      {"the host's own bytes", host_bytes(body + "\r\n"), found},
      {"UTF-8 with a mark, even", "\xEF\xBB\xBF" + with_parity(body, true), found},  // 3 + odd
      {"UTF-8 without a mark, odd", with_parity(body, true), found},
      {"GBK, odd", with_parity(body, true, true), found},
      {"ASCII, even, read as UTF-16LE", with_parity("[Paths]\r\nTDX_Directory=/x", false), missing},
      {"undecodable", "\xFF\xFE\x41", missing},
      {"no file", std::nullopt, missing},
      {"no Paths header", host_bytes("[Other]\r\nTDX_Directory=" + d + "\r\n"), missing},
      {"key in another section", host_bytes("[Paths]\r\n[Other]\r\nTDX_Directory=" + d + "\r\n"), missing},
      {"commented key", host_bytes("[paths]\r\n;TDX_Directory=" + d + "\r\n"), missing},
  };
  for (const auto& c : cases) {
    TempDir data;
    if (c.bytes) write_file(data / "tdx_settings.ini", *c.bytes);
    EXPECT_EQ(to_json(ensure_tdx_path_configured(data.path())), to_json(c.expected)) << c.name;
    // Undecodable, missing or incomplete settings report the path as not configured, but this
    // never deletes the file.
    EXPECT_EQ(fs::exists(data / "tdx_settings.ini"), c.bytes.has_value()) << c.name;
  }
}

// A file naming a directory that does not exist is removed and reported as cleared, so the next
// call finds no file and reports the path as not configured.
TEST(EnsureTdxPathConfigured, DeletesAFileNamingAnInvalidDirectory) {
  TempDir root, data;
  write_file(data / "tdx_settings.ini", host_bytes("[Paths]\r\nTDX_Directory=" + (root / "gone").string() + "\r\n"));
  EXPECT_EQ(to_json(ensure_tdx_path_configured(data.path())),
            to_json(TdxPathStatus{"", false, "配置的路径无效已清除，请重新设置"}));
  EXPECT_FALSE(fs::exists(data / "tdx_settings.ini"));
  EXPECT_EQ(to_json(ensure_tdx_path_configured(data.path())),
            to_json(TdxPathStatus{"", false, "通达信路径未配置，请手动设置"}));
}

}  // namespace
}  // namespace ostrel
