/*
 * Tests the two log files. write_sync_log replaces sync_log.ini with a header, time, status and
 * detail lines, and write_error_log appends one time-stamped ERROR line to sync_error_log.txt with
 * the server address masked by mask_server_address. Each line is cut to LOG_LINE_LIMIT bytes with
 * the note from log_text, and a failure to open or write a log comes back as err console lines
 * rather than an exception. Time stamps vary, so kTime matches them and the tests replace each
 * with T.
 */
#include "store/sync_logs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <regex>

#include "store/log_text.h"
#include "test_support.h"

namespace quillet {
namespace {

const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

// The text with its one time stamp replaced by "T".
std::string without_time(const std::string& text) {
  // Counting the matches first makes a missing or extra time stamp fail the test instead of
  // passing after the replacement.
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), kTime), std::sregex_iterator()), 1) << text;
  return std::regex_replace(text, kTime, "T");
}

TEST(SyncLog, IsRewrittenWholeWithStatusAndDetailLines) {
  struct Case {
    std::string status;
    std::vector<std::string> details;
    std::string text;
  };
  // Details follow 详情 joined by line breaks; \r\n, \r and \n inside a detail each become one
  // space, so a detail cannot forge a status line.
  const Case cases[] = {
      {"成功", {"A", "B"}, "[同步日志]\n上次同步时间 = T\n同步状态 = 成功\n详情 = A\nB\n"},
      {"失败", {}, "[同步日志]\n上次同步时间 = T\n同步状态 = 失败\n详情 = \n"},
      // A line break inside a value cannot start a line of its own.
      {"成功", {"x\ny", "a\r\nb\rc\n"}, "[同步日志]\n上次同步时间 = T\n同步状态 = 成功\n详情 = x y\na b c \n"},
      {"失败",
       {"Server error: busy\n同步状态 = 成功"},
       "[同步日志]\n上次同步时间 = T\n同步状态 = 失败\n详情 = Server error: busy 同步状态 = 成功\n"},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    // None of this earlier content, including the line before the section header, appears in any
    // expected text, so the file is rewritten whole, not merged.
    testsupport::write_file(dir / "sync_log.ini", "status line of the tray host\n[同步日志]\nold\nlonger old text\n");
    write_sync_log(c.status, c.details, dir.path());
    EXPECT_EQ(without_time(testsupport::read_file(dir / "sync_log.ini")), c.text);
  }
}

TEST(ErrorLog, AppendsOneMaskedEntryPerFailure) {
  testsupport::TempDir dir;
  const std::string address = "http://10.0.0.1:58000";
  write_error_log(
      "Request failed: error sending request for url (http://10.0.0.1:58000/sync_bulk) via "
      "http://10.0.0.1:58000 HTTP://10.0.0.1:58000",
      address, dir.path());
  // With no address, nothing is masked.
  write_error_log("Configuration error: config.ini not found http://10.0.0.1:58000", std::nullopt, dir.path());
  // An empty address masks nothing either, and the error log keeps the message's line break,
  // unlike the sync log.
  write_error_log("two\nlines http://10.0.0.1:58000", "", dir.path());
  EXPECT_EQ(std::regex_replace(testsupport::read_file(dir / "sync_error_log.txt"), kTime, "T"),
            "[T] ERROR: Request failed: error sending request for url ([server_address]/sync_bulk) via "
            "[server_address] HTTP://10.0.0.1:58000\n"
            "[T] ERROR: Configuration error: config.ini not found http://10.0.0.1:58000\n"
            "[T] ERROR: two\nlines http://10.0.0.1:58000\n");
}

TEST(ErrorLog, MasksTheAddressAsWrittenAndAsTheClientUsedIt) {
  struct Case {
    std::string address, message, masked;
  };
  // The address is matched both as given and with surrounding whitespace trimmed, so the spaced
  // and unspaced copies are both masked; a whitespace-only address is matched only as written, so
  // the one space in "a b" is masked.
  const Case cases[] = {
      {" http://10.0.0.1:58000", "url ( http://10.0.0.1:58000/sync_bulk) or (http://10.0.0.1:58000/sync_bulk)",
       "url ([server_address]/sync_bulk) or ([server_address]/sync_bulk)"},
      {"\thttp://10.0.0.1:58000\n", "at http://10.0.0.1:58000/sync_bulk", "at [server_address]/sync_bulk"},
      {"http://10.0.0.1:58000", "at http://10.0.0.1:58000", "at [server_address]"},
      {" ", "a b", "a[server_address]b"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_server_address(c.message, c.address), c.masked) << c.address;
}

// A line built from the reply's data may be of any length: each log keeps a bounded start of it,
// the error log after masking, so that no part of the address is left at the cut.
TEST(Logs, EachLineKeepsABoundedStart) {
  testsupport::TempDir dir;
  const std::string address = "http://10.0.0.1:58000";
  // The limit falls inside 已.
  const std::string long_line = "序列 " + std::string(LOG_LINE_LIMIT - 8, 'n') + "已获得 1 条记录";
  // The address starts 10 bytes before the limit, so cutting the raw line splits it; the error log
  // masks first, and its cut then falls inside the placeholder instead.
  const std::string message = std::string(LOG_LINE_LIMIT - 10, 'm') + address + std::string(100, 'm');
  write_sync_log("失败", {"A", long_line, message}, dir.path());
  write_error_log(message, address, dir.path());
  const std::string note = "…[已截断，全文共 " + std::to_string(long_line.size()) + " 字节]";
  EXPECT_EQ(without_time(testsupport::read_file(dir / "sync_log.ini")),
            "[同步日志]\n上次同步时间 = T\n同步状态 = 失败\n详情 = A\n" + long_line.substr(0, LOG_LINE_LIMIT - 1) +
                note + "\n" + message.substr(0, LOG_LINE_LIMIT) + "…[已截断，全文共 " +
                std::to_string(message.size()) + " 字节]\n");
  // The error log's note counts the masked line's size, not the raw message's.
  const std::string masked = std::string(LOG_LINE_LIMIT - 10, 'm') + "[server_address]" + std::string(100, 'm');
  EXPECT_EQ(without_time(testsupport::read_file(dir / "sync_error_log.txt")),
            "[T] ERROR: " + masked.substr(0, LOG_LINE_LIMIT) + "…[已截断，全文共 " + std::to_string(masked.size()) +
                " 字节]\n");
}

TEST(Logs, WriteFailuresArePrintedNotRaised) {
  testsupport::TempDir dir;
  // Directories in place of both log files make each open fail.
  std::filesystem::create_directories(dir / "sync_log.ini" / "x");
  std::filesystem::create_directories(dir / "sync_error_log.txt");
  const std::string err = stream_text(write_sync_log("成功", {"A"}, dir.path()), ConsoleStream::err) +
                          stream_text(write_error_log("e", std::nullopt, dir.path()), ConsoleStream::err);
  EXPECT_NE(err.find("Error opening log file: "), std::string::npos) << err;
  EXPECT_NE(err.find("Error opening error log file: "), std::string::npos) << err;

  // A file that opens but takes no bytes: the process may write no file past 0 bytes for a moment.
  testsupport::TempDir full;
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process when a write passes the file size limit; ignoring it makes
  // the write fail with an error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit no_bytes = old_limit;
  no_bytes.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &no_bytes), 0);
  const ConsoleLines lines = write_error_log("e", std::nullopt, full.path());
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  const std::string write_err = stream_text(lines, ConsoleStream::err);
  EXPECT_NE(write_err.find("Error writing to error log file: "), std::string::npos) << write_err;
}

}  // namespace
}  // namespace quillet
