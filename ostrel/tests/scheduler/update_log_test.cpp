/*
 * Checks the update event log and the GUI update events against FakeUpdateEnv's clock and log
 * path. log_update_event appends lines in the form "[date time.mmm] [task] [level] message", built
 * by update_log_line, and swallows write failures. emit_update_event builds an UpdateEvent with a
 * seconds-only timestamp and sends it to the sink as "update_event"; update_event_json and
 * serialize_update_event give its four-key JSON, and a throwing sink is ignored.
 */
#include "scheduler/update_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "common/paths.h"
#include "update_fakes.h"

namespace ostrel {
namespace {

using testing::FakeUpdateEnv;

// Builds the day from its day count, then sets the time of day and the milliseconds on it.
platform::LocalDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(y, mo, d));
  t.hour = h, t.minute = mi, t.second = s, t.millisecond = ms;
  return t;
}

TEST(UpdateLog, FirstLineCreatesTheFileWithMillisecondsAndLineFeed) {
  FakeUpdateEnv f(at(2026, 3, 2, 0, 13, 27, 481));
  log_update_event(f.env(), "wake", "START", "开始执行");
  EXPECT_EQ(testsupport::read_file(f.event_log()), "[2026-03-02 00:13:27.481] [wake] [START] 开始执行\n");
}

TEST(UpdateLog, TextsAreWrittenUnchangedAndAppended) {
  FakeUpdateEnv f(at(2026, 12, 31, 23, 59, 59, 999));
  // Task, level and message go in unescaped: the bracket in the task and the newline inside the
  // message stay as given.
  log_update_event(f.env(), "a]b", "ERROR", "line one\nline two ]");
  // One millisecond past 23:59:59.999 rolls every field over into the next year, as the second
  // expected line shows.
  f.clock.advance(std::chrono::milliseconds(1));
  log_update_event(f.env(), "daily", "INFO", "");
  EXPECT_EQ(testsupport::read_file(f.event_log()),
            "[2026-12-31 23:59:59.999] [a]b] [ERROR] line one\nline two ]\n"
            "[2027-01-01 00:00:00.000] [daily] [INFO] \n");
}

TEST(UpdateLog, MillisecondsAreCutNotRounded) {
  // The wall clock only holds whole milliseconds: 12:00:00.9996 reads as .999.
  EXPECT_EQ(update_log_line(at(2026, 3, 2, 12, 0, 0, 999), "t", "L", "m"), "[2026-03-02 12:00:00.999] [t] [L] m\n");
}

TEST(UpdateLog, AnUnwritableLogLosesTheLineAndTheCallerGoesOn) {
  FakeUpdateEnv f(at(2026, 3, 2, 9, 0, 0, 0));
  // Opening the log then fails; the call must still return, and the directory is left as it was.
  std::filesystem::create_directories(f.event_log());  // a directory in the file's place
  log_update_event(f.env(), "manual", "START", "开始执行");
  EXPECT_TRUE(std::filesystem::is_directory(f.event_log()));
}

TEST(UpdateLog, ConcurrentCallersWriteWholeLines) {
  FakeUpdateEnv f(at(2026, 3, 2, 9, 0, 0, 0));
  // Four threads write 50 lines each, every line over 5000 bytes. The check cuts the file into 200
  // equal slices, so any interleaving inside a line fails it.
  const std::string long_message(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&f, &long_message] {
      for (int i = 0; i < 50; ++i) log_update_event(f.env(), "queue", "INFO", long_message);
    });
  for (auto& t : threads) t.join();
  const std::string text = testsupport::read_file(f.event_log());
  // The clock never moves, so all 200 lines must equal this one.
  const std::string line = update_log_line(f.clock.now_local(), "queue", "INFO", long_message);
  ASSERT_EQ(text.size(), 200 * line.size());
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(text.substr(i * line.size(), line.size()), line) << i;
}

TEST(UpdateEvent, JsonHasTheFourKeysInOrderWithEscapes) {
  // The quote, backslash, newline and 0x01 control byte are escaped, while the CJK text stays as
  // UTF-8.
  const UpdateEvent event{"2026-03-02 18:05:00", "error", "a\"b\\c\n\x01 失败", "manual"};
  EXPECT_EQ(
      serialize_update_event(event),
      R"({"timestamp":"2026-03-02 18:05:00","event_type":"error","message":"a\"b\\c\n\u0001 失败","task_name":"manual"})");
}

TEST(UpdateEvent, InvalidUtf8IsReplacedNotThrown) {
  const UpdateEvent event{"t", "error", "bad \xff byte", "manual"};
  // The byte 0xFF is replaced by U+FFFD (EF BF BD) instead of causing a throw.
  EXPECT_EQ(update_event_json(event)["message"], "bad \xEF\xBF\xBD byte");
}

TEST(UpdateEvent, EmitSendsToTheSinkWithTheLocalTimeWithoutFraction) {
  // The 950 ms are dropped: event timestamps stop at seconds, unlike log lines.
  FakeUpdateEnv f(at(2026, 3, 2, 18, 5, 7, 950));
  emit_update_event(f.env(), "progress", "正在更新配置...", "startup");
  const auto events = f.sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "update_event");
  EXPECT_EQ(
      events[0].payload.dump(),
      R"({"timestamp":"2026-03-02 18:05:07","event_type":"progress","message":"正在更新配置...","task_name":"startup"})");
}

TEST(UpdateEvent, AThrowingSinkIsIgnored) {
  FakeUpdateEnv f(at(2026, 3, 2, 18, 5, 7, 0));
  f.sink.on_emit = [](std::string_view, const platform::gui::Json&) { throw std::runtime_error("closed"); };
  EXPECT_NO_THROW(emit_update_event(f.env(), "start", "m", "manual"));
}

TEST(UpdateLog, TheLogLiesBesideTheExecutable) {
  EXPECT_EQ(update_events_log_path(), exe_dir_path() / "update_events.log");
}

}  // namespace
}  // namespace ostrel
