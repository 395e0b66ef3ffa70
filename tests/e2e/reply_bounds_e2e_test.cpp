// Replies far larger than any real one: the updater refuses them as they arrive and logs only a
// bounded part of what it did receive; neither program holds a compressed reply inflated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "deflater.h"
#include "installation.h"
#include "platform/text.h"
#include "raw_http_server.h"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::string_view kLogPrefix = "\n💥 配置流程失败！: ";

// gzip of `head`, `count` copies of `fill`, then `tail`, compressed as it is produced.
std::string gzip_of(std::string_view head, char fill, std::size_t count, std::string_view tail) {
  testsupport::Deflater gz;
  gz.put(head);
  gz.put_repeated(fill, count);
  gz.put(tail);
  return gz.finish();
}

std::string gzip_reply(const std::string& gz) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
         std::to_string(gz.size()) + "\r\nConnection: close\r\n\r\n" + gz;
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The client installed with an identifier, asking `server`.
struct ClientInstallation : Installation {
  explicit ClientInstallation(const testsupport::RawHttpServer& server) {
    install_client(QUILLET_EXE);
    testsupport::write_file(resources() / "config.ini", "[AUTH]\nmachine_code = 0123456789abcdef_fedcba9876543210\n");
    set_server_address(server.url());
  }
};

// A program that held the whole reply would pass this many times over; the bounded one stays far
// below it (sanitizer builds included).
constexpr std::size_t kPeakLimit = 256 * kMiB;

// Runs the updater with its peak measured, under a 1 GiB guard for the machine should a bound
// ever go (the sanitizer cannot run under it).
testsupport::CommandResult run_measured_updater(Installation& inst) {
  testsupport::CommandOptions launch{.measure_memory = true};
  if (!kSanitized) launch.memory_limit = std::size_t{1} << 30;
  return inst.run_updater({}, launch);
}

// 254 KB of gzip that inflate to 256 MiB of zero bytes.
TEST(ReplyBounds, TheUpdaterRefusesAGzipBombAsItInflates) {
  Installation inst;
  const std::string gz = gzip_of("", '\0', 256 * kMiB, "");
  ASSERT_LT(gz.size(), 300000u);
  testsupport::RawHttpServer server(gzip_reply(gz));
  inst.set_server_address(server.url());
  const auto run = inst.run_updater({}, {.measure_memory = true});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_LT(run.peak_rss, kPeakLimit);
  EXPECT_FALSE(inst.has("config.ini"));
  const std::string log = inst.read("error_log.txt");
  ASSERT_LT(log.size(), 1024u);
  EXPECT_THAT(log, StartsWith(std::string(kLogPrefix) + "error reading response body for url ([server_address]/config?"));
  EXPECT_THAT(log, EndsWith("): the decoded body is larger than 33554432 bytes\n"));
}

// An error body without end: the transfer is cut at the bound, so the run ends at all.
TEST(ReplyBounds, TheUpdaterRefusesAnEndlessBodyAsItArrives) {
  Installation inst;
  testsupport::RawHttpServer server(
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2147483648\r\nConnection: close\r\n\r\n",
      testsupport::RawHttpServer::After::endless);
  inst.set_server_address(server.url());
  const auto run = run_measured_updater(inst);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_LT(run.peak_rss, kPeakLimit);
  const std::string log = inst.read("error_log.txt");
  ASSERT_LT(log.size(), 1024u);
  EXPECT_THAT(log, StartsWith(std::string(kLogPrefix) + "error reading response body for url ([server_address]/config?"));
  EXPECT_THAT(log, EndsWith("): the body is larger than 33554432 bytes\n"));
}

// A reply nested millions of levels deep: refused at the reader's depth limit before it holds
// more than that many levels, and logged cut with the size the reply had.
TEST(ReplyBounds, TheUpdaterRefusesDeepNestingBeforeItBuildsIt) {
  constexpr std::size_t kLevels = 8'000'000;
  std::string body(kLevels, '[');
  body.append(kLevels, ']');
  Installation inst;
  testsupport::RawHttpServer server(testsupport::RawHttpServer::reply_with("200 OK", body));
  inst.set_server_address(server.url());
  const auto run = run_measured_updater(inst);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_LT(run.peak_rss, kPeakLimit);
  const std::string text = "JSON解析失败: 嵌套深度超过 512 层. 原始响应: " + body.substr(0, 4096);
  EXPECT_EQ(inst.read("error_log.txt"),
            std::string(kLogPrefix) + text.substr(0, 4096) + "…[已截断，全文共 16000000 字节]\n");
}

// What a reply brings into the failure log is cut, whole characters only, with its full size:
// the body's as the server sent it (after the chunked framing, before any decoding) where the
// text holds the body, the whole text's where it holds the server's message.
TEST(ReplyBounds, TheUpdaterLogsOnlyTheStartOfALongReply) {
  std::string han;
  for (int i = 0; i < 30000; ++i) han += "错";
  const std::string html = "<html>" + han;
  const std::string html_gzip = gzip_of(html, ' ', 0, "");
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (std::size_t at = 0; at < html.size(); at += 1000) {
    const std::string chunk = html.substr(at, 1000);
    chunked += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
  }
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string reply;
    std::string text;  // the whole failure text
    std::size_t size;  // the size the note gives
  };
  const Case cases[] = {
      {"not JSON", testsupport::RawHttpServer::reply_with("200 OK", html), "JSON解析失败. 原始响应: " + html,
       html.size()},
      {"not JSON, chunked", chunked, "JSON解析失败. 原始响应: " + html, html.size()},
      {"not JSON, compressed",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(html_gzip.size()) +
           "\r\nConnection: close\r\n\r\n" + html_gzip,
       "JSON解析失败. 原始响应: " + html, html_gzip.size()},
      {"error status", testsupport::RawHttpServer::reply_with("500 Internal Server Error", "x" + han, "text/plain"),
       "服务器错误，响应: x" + han, 1 + han.size()},
      // Every byte decodes to a character of three bytes.
      {"error status in windows-1252",
       testsupport::RawHttpServer::reply_with("500 Internal Server Error", std::string(30000, '\x80'),
                                              "text/plain; charset=windows-1252"),
       "服务器错误，响应: " + platform::replace_all(std::string(30000, 'x'), "x", "€"), 30000},
      {"server message",
       testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"fail","msg":")" + han + "\"}"),
       "服务器返回错误: " + han, std::string("服务器返回错误: ").size() + han.size()},
  };
  for (const Case& c : cases) {
    Installation inst;
    testsupport::RawHttpServer server(c.reply);
    inst.set_server_address(server.url());
    ASSERT_EQ(inst.run_updater().exit_code, 0) << c.name;
    const std::string log = inst.read("error_log.txt");
    ASSERT_LT(log.size(), 4096u + 200u) << c.name;
    EXPECT_TRUE(platform::check_utf8(log).has_value()) << c.name;
    const std::string note = "…[已截断，全文共 " + std::to_string(c.size) + " 字节]\n";
    ASSERT_THAT(log, EndsWith(note)) << c.name;
    const std::string kept = log.substr(kLogPrefix.size(), log.size() - kLogPrefix.size() - note.size());
    EXPECT_GT(kept.size(), 4090u) << c.name;
    EXPECT_LE(kept.size(), 4096u) << c.name;
    EXPECT_EQ(kept, c.text.substr(0, kept.size())) << c.name;
  }
}

// A message the client only logs: it holds a bounded start of it as the reply arrives and writes
// that start, cut at a character, with the whole size, into each log line.
TEST(ReplyBounds, TheClientKeepsOnlyTheStartOfAServerMessage) {
  const std::size_t characters = 22369621;  // 64 MiB less one byte of 3-byte characters
  std::string msg;
  msg.reserve(characters * 3);
  for (std::size_t i = 0; i < characters; ++i) msg += "错";
  testsupport::RawHttpServer short_msg(testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"error","msg":"busy"})"));
  testsupport::RawHttpServer long_msg(
      testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"error","msg":")" + msg + "\"}"));
  const std::string kept = "Server error: " + msg.substr(0, 4095) + "…[已截断，全文共 67108863 字节]";
  msg = {};

  std::size_t peak[2] = {};
  std::string log, errors;
  for (const auto* server : {&short_msg, &long_msg}) {
    ClientInstallation inst(*server);
    const auto run = inst.run_client(120, {.measure_memory = true});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    peak[server == &long_msg] = run.peak_rss;
    ASSERT_EQ(inst.run_client().exit_code, 0);
    log = inst.read("sync_log.ini");
    errors = inst.read("sync_error_log.txt");
  }
  // A client that held the message even once would pass this.
  EXPECT_LT(peak[1], peak[0] + 16 * kMiB) << "short message " << peak[0] << ", long message " << peak[1];
  ASSERT_LT(log.size(), 2 * kept.size() + 200);
  EXPECT_THAT(log, EndsWith("\n同步状态 = 失败\n详情 = Sending request to sync endpoint.\n" + kept + "\n" + kept + "\n"));
  // One bounded entry per failed run.
  const std::string entry = "] ERROR: " + kept + "\n";
  ASSERT_EQ(errors.size(), 2 * (std::string_view("[2026-01-01 00:00:00").size() + entry.size()));
  EXPECT_THAT(errors, EndsWith(entry));
  EXPECT_EQ(errors.find(entry), errors.size() / 2 - entry.size());
}

// The client announces no compression and reads no compressed body, so a reply that inflates to
// one huge string costs it no more than that reply sent plainly.
TEST(ReplyBounds, AGzipBombCostsTheClientNoMoreThanThePlainReply) {
  const std::string head = R"({"status":"ok","data":{},"pad":")", tail = "\"}";
  const std::size_t length = 64 * kMiB;
  testsupport::RawHttpServer plain(testsupport::RawHttpServer::reply_with("200 OK", head + std::string(length, 'a') + tail));
  testsupport::RawHttpServer bomb(gzip_reply(gzip_of(head, 'a', length, tail)));
  std::size_t peak[2] = {};
  std::string sync_log[2];
  int i = 0;
  for (const auto* server : {&plain, &bomb}) {
    ClientInstallation inst(*server);
    const auto run = inst.run_client(120, {.measure_memory = true});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    peak[i] = run.peak_rss;
    sync_log[i++] = inst.read("sync_log.ini");
  }
  EXPECT_THAT(sync_log[0], EndsWith("\nSync finished successfully.\n"));
  EXPECT_THAT(sync_log[1], EndsWith("\nFailed to parse response: error decoding response body\n"));
  // Half the string's size: a client that inflated the body would hold all of it.
  EXPECT_LT(peak[1], peak[0] + length / 2) << "plain " << peak[0] << ", compressed " << peak[1];
}

}  // namespace
}  // namespace e2e
