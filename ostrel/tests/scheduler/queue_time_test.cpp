/*
 * Tests how the queue time is read out of settings text. find_queue_time scans the lines and keeps
 * the first usable queue_time or time entry in any section. parse_queue_time_value checks the form
 * and ranges of one value, and read_queue_time adds reading the file. The tables pair each input
 * with the expected QueueTime or nothing, and the last test feeds very large inputs.
 */
#include "scheduler/queue_time.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ostrel {
namespace {

using namespace std::string_literals;

// One settings text and the time it should yield; std::nullopt means no line was usable.
struct Case {
  std::string text;
  std::optional<QueueTime> expected;
};

TEST(FindQueueTime, TableOfSettingsTexts) {
  // Leading zeros and a single plus sign still parse, so +5:+07 gives 5:07. A minus, a doubled
  // sign, a number too large, a hex prefix, an extra "=" or an embedded NUL makes the line
  // unusable, and the scan moves on to the next line.
  const Case cases[] = {
      {"[QUEUE]\nqueue_time = 15:30\n", QueueTime{15, 30, 0}},
      {"[QUEUE]\nQUEUE_TIME = 15:30:45\n", QueueTime{15, 30, 45}},
      {"time=9:5:7", QueueTime{9, 5, 7}},
      // Any section counts; the first usable line wins.
      {"[AUTH]\nmachine_code = abc\ntime = 08:00\n[QUEUE]\nqueue_time = 15:30\n", QueueTime{8, 0, 0}},
      {"[QUEUE]\nqueue_time = 2026-03-02 15:30:00\n", QueueTime{15, 30, 0}},
      {"queue_time = 2024-02-29 06:07:08", QueueTime{6, 7, 8}},
      // Rejected values, each followed by the line that is found.
      {"queue_time = 24:00\nqueue_time = 12:60\nqueue_time = 1:2:3:4\nqueue_time = 15 : 30\nqueue_time =\n"
       "queue_time = 12:00:60\ntime = 07:08:09\n",
       QueueTime{7, 8, 9}},
      {"queue_time = 2026-02-30 15:30:00\ntime = 10:00", QueueTime{10, 0, 0}},
      {"queue_time = 2026-13-01 15:30:00\nqueue_time = 2026-03-02 24:00:00\nqueue_time = 2026-3-2 15:30:00\ntime=1:1",
       QueueTime{1, 1, 0}},
      {"queue_time = -5:00\nqueue_time = +:00\nqueue_time = 1:\nqueue_time = :1\nqueue_time = 1:+-2\ntime = 2:2",
       QueueTime{2, 2, 0}},
      {"queue_time = 99999999999999999999:00\nqueue_time = 4294967296:0\nqueue_time = 0x1:00\ntime = 3:3",
       QueueTime{3, 3, 0}},
      {"queue_time = +5:+07", QueueTime{5, 7, 0}},
      {"queue_time = 005:0009:00059", QueueTime{5, 9, 59}},
      {"queue_time = 15:30=\ntime = 4:4", QueueTime{4, 4, 0}},
      {"queue_time = １５:３０\ntime = 4:5", QueueTime{4, 5, 0}},  // full-width digits are not digits
      // Header lines of any shape are skipped, the scan goes on.
      {"[\ntime = 1:00", QueueTime{1, 0, 0}},
      {"[QUEUE队列\nqueue_time = 2:00", QueueTime{2, 0, 0}},
      {"[time = 3:00]\ntime = 4:00", QueueTime{4, 0, 0}},
      // Comments, other keys, lines without "=".
      {"#queue_time = 1:00\n;time = 2:00\n", std::nullopt},
      {"queue-time = 1:00\nqueue_time 15:30\ntimes = 1:00\n", std::nullopt},
      {"", std::nullopt},
      {"\n\n\n", std::nullopt},
      // Line ends and white space.
      {"[QUEUE]\r\nqueue_time = 15:30\r\n", QueueTime{15, 30, 0}},
      {"\xE3\x80\x80queue_time\t=\t15:30\xE3\x80\x80\r", QueueTime{15, 30, 0}},
      {"queue_time = 15:30\r\r\n", QueueTime{15, 30, 0}},
      {"queue_time = 15:30\0\ntime = 5:5"s, QueueTime{5, 5, 0}},
      {"queue_time = 15\0:30"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_queue_time(c.text), c.expected) << c.text;
}

// Hours run 0 to 23, and minutes and seconds 0 to 59. A dated value needs a real calendar day, a
// space and all three time parts, so 2025-02-29 fails while 2024-02-29 passes in the table above.
TEST(ParseQueueTimeValue, BoundsOfEachPart) {
  const std::pair<std::string, std::optional<QueueTime>> cases[] = {
      {"0:0", QueueTime{0, 0, 0}},
      {"23:59:59", QueueTime{23, 59, 59}},
      {"24:0", std::nullopt},
      {"0:60", std::nullopt},
      {"0:0:60", std::nullopt},
      {"15", std::nullopt},
      {"", std::nullopt},
      {"::", std::nullopt},
      {"1::2", std::nullopt},
      {"2026-03-02 23:59:59", QueueTime{23, 59, 59}},
      {"2025-02-29 10:00:00", std::nullopt},
      {"2026-00-10 10:00:00", std::nullopt},
      {"2026-03-00 10:00:00", std::nullopt},
      {"2026-03-02T15:30:00", std::nullopt},
      {"2026-03-02 15:30", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_queue_time_value(value), expected) << value;
}

// A file that cannot be read whole as UTF-8 gives nothing even when it holds a usable entry: the
// 0xFF byte after a valid line rejects the file.
TEST(ReadQueueTime, UnreadableFilesGiveNothing) {
  testsupport::TempDir dir;
  EXPECT_EQ(read_queue_time(dir / "config.ini"), std::nullopt);  // missing
  testsupport::write_file(dir / "config.ini", "[QUEUE]\nqueue_time = 15:30\n\xFF\n");
  EXPECT_EQ(read_queue_time(dir / "config.ini"), std::nullopt);  // not UTF-8
  testsupport::write_file(dir / "config.ini", "[QUEUE]\nqueue_time = 15:30\n");
  EXPECT_EQ(read_queue_time(dir / "config.ini"), (QueueTime{15, 30, 0}));
  std::filesystem::create_directory(dir / "sub");
  // A directory at the path gives nothing, like a missing file.
  std::filesystem::create_directory(dir / "sub" / "config.ini");
  EXPECT_EQ(read_queue_time(dir / "sub" / "config.ini"), std::nullopt);  // a directory in its place
}

// The scan must finish on these inputs. A value of a million colons is rejected, and a
// two-million-character line of equals signs is skipped, so the line after it still counts.
TEST(FindQueueTime, HugeAndHostileTextsEndWithoutAResult) {
  std::string many_colons = "queue_time = " + std::string(1'000'000, ':') + "\n";
  EXPECT_EQ(find_queue_time(many_colons), std::nullopt);
  std::string long_line(2'000'000, '=');
  EXPECT_EQ(find_queue_time(long_line + "\ntime = 1:2"), (QueueTime{1, 2, 0}));
}

}  // namespace
}  // namespace ostrel
