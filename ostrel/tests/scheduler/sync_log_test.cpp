/*
 * Checks prepend_sync_log_line against a sync_log.ini in a FakeUpdateEnv's data directory. Each
 * case seeds the former text, calls it with a message and compares the whole file afterwards. The
 * new line carries the clock's time in brackets and takes the place of everything before the
 * section header, while the section from its header on is kept byte for byte. A former text that
 * is not UTF-8 anywhere leaves the new line alone. A failed write returns the system's error text.
 */
#include "scheduler/sync_log.h"

#include <gtest/gtest.h>

#include <optional>

#include "update_fakes.h"

namespace ostrel {
namespace {

using testing::FakeUpdateEnv;

// The time is built with milliseconds, but the stamps expected below show whole seconds, so the
// milliseconds are dropped.
const platform::LocalDateTime kNow = [] {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(2026, 3, 2));
  t.hour = 18, t.minute = 6, t.second = 7, t.millisecond = 890;
  return t;
}();

// The former text is read in pieces of 64 KiB: cases put the header, a character and a byte that
// is not UTF-8 on both sides of a piece's end.
TEST(SyncLogStatus, KeepsOnlyTheClientSectionBelowTheNewLine) {
  // Mixed line ends and a value over two lines show that the section is copied as it stands, not
  // parsed.
  const std::string section = "[同步日志]\r\n上次同步时间 = 2026-03-02 18:06:00\n同步状态 = 成功\n详情 = a\nb";
  const std::string line = "[2026-03-02 18:06:07] 配置更新成功\n";
  constexpr std::size_t kPiece = 65536;
  struct Case {
    const char* name;
    std::optional<std::string> former;
    std::string expected;
  };
  // Worked placement: in the header case the 14-byte header starts at byte 65531, so it spans the
  // end of the first piece. In the character case the fill ends at byte 65534 and the 3-byte
  // character takes bytes 65535 to 65537.
  const Case cases[] = {
      {"no file", std::nullopt, line},
      {"empty", "", line},
      {"an earlier line only", "[2026-03-01 10:00:00] 数据同步成功至 2026-02-27\n", line},
      {"an earlier line and the section", "[2026-03-01 10:00:00] old\n" + section, line + section},
      {"two headers", section + "\n[同步日志]\nsecond", line + section + "\n[同步日志]\nsecond"},
      {"text before the header on its line", "junk before [同步日志]\nrest", line + "[同步日志]\nrest"},
      {"the header across a piece's end", std::string(kPiece - 5, 'x') + section, line + section},
      {"a character across a piece's end", section + std::string(kPiece - section.size() - 1, 'a') + "错",
       line + section + std::string(kPiece - section.size() - 1, 'a') + "错"},
      {"not UTF-8 before the header", "\xff\n" + section, line},
      {"not UTF-8 after the header", section + "\n\xff\xfe bad\n", line},
      {"not UTF-8 in a later piece", section + std::string(kPiece, 'a') + "\xff", line},
      {"a character cut at the end", section + "\xE9\x94", line},
  };
  for (const Case& c : cases) {
    FakeUpdateEnv f(kNow);
    const auto file = f.data_dir() / "sync_log.ini";
    if (c.former) testsupport::write_file(file, *c.former);
    ASSERT_TRUE(prepend_sync_log_line(f.env(), "配置更新成功")) << c.name;
    EXPECT_EQ(testsupport::read_file(file), c.expected) << c.name;
    // There is exactly one entry, even in the no-file case, where the call itself creates the
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.data_dir()), std::filesystem::directory_iterator()), 1)
        << c.name;  // no temporary file left
  }
}

// Four minutes on, the stamp moves from 18:06:07 to 18:10:07 and the first line is replaced, while
// the section appended by hand stays.
TEST(SyncLogStatus, WritesTheFileAndReplacesTheEarlierLine) {
  FakeUpdateEnv f(kNow);
  const auto file = f.data_dir() / "sync_log.ini";
  ASSERT_TRUE(prepend_sync_log_line(f.env(), "配置更新失败，等待重试 (第1次)"));
  EXPECT_EQ(testsupport::read_file(file), "[2026-03-02 18:06:07] 配置更新失败，等待重试 (第1次)\n");
  testsupport::write_file(file, testsupport::read_file(file) + "[同步日志]\n同步状态 = 失败\n");
  f.clock.advance(std::chrono::seconds(240));
  ASSERT_TRUE(prepend_sync_log_line(f.env(), "配置更新成功"));
  EXPECT_EQ(testsupport::read_file(file), "[2026-03-02 18:10:07] 配置更新成功\n[同步日志]\n同步状态 = 失败\n");
}

TEST(SyncLogStatus, AFailedWriteReportsTheSystemText) {
  FakeUpdateEnv f(kNow);
  std::filesystem::create_directories(f.data_dir() / "sync_log.ini");  // a directory in the file's place
  auto written = prepend_sync_log_line(f.env(), "m");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "写入日志失败: Is a directory (os error 21)");
}

}  // namespace
}  // namespace ostrel
