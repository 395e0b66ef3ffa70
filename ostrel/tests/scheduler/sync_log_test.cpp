#include "scheduler/sync_log.h"

#include <gtest/gtest.h>

#include "update_fakes.h"

namespace ostrel {
namespace {

using testing::FakeUpdateEnv;

const platform::LocalDateTime kNow = [] {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(2026, 3, 2));
  t.hour = 18, t.minute = 6, t.second = 7, t.millisecond = 890;
  return t;
}();

TEST(SyncLogStatus, KeepsOnlyTheClientSectionBelowTheNewLine) {
  const std::string section = "[同步日志]\r\n上次同步时间 = 2026-03-02 18:06:00\n同步状态 = 成功\n详情 = a\nb";
  struct Case {
    std::string former;
    std::string expected;
  };
  const std::string line = "[2026-03-02 18:06:07] 配置更新成功\n";
  const Case cases[] = {
      {"", line},
      {"[2026-03-01 10:00:00] 数据同步成功至 2026-02-27\n", line},
      {"[2026-03-01 10:00:00] old\n" + section, line + section},
      {section + "\n[同步日志]\nsecond", line + section + "\n[同步日志]\nsecond"},  // the first header counts
      {"junk before [同步日志]\nrest", line + "[同步日志]\nrest"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_log_with_status(c.former, kNow, "配置更新成功"), c.expected) << c.former;
}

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

TEST(SyncLogStatus, FormerTextNotInUtf8IsDropped) {
  FakeUpdateEnv f(kNow);
  const auto file = f.data_dir() / "sync_log.ini";
  testsupport::write_file(file, "[同步日志]\n\xff\xfe bad\n");
  ASSERT_TRUE(prepend_sync_log_line(f.env(), "m"));
  EXPECT_EQ(testsupport::read_file(file), "[2026-03-02 18:06:07] m\n");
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
