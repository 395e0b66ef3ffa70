// Broken replies at the transport level, as both programs report them: a reply that never
// completes its head, or whose head has no end, or is not HTTP at all, is a failure to send the
// request, not a body to read and not an unusable address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "installation.h"
#include "raw_http_server.h"

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// One row of the table both tests walk: the updater test reads `updater_detail` and
// `updater_body_failure`, the client test reads `client_text`, and `name` labels every failure
// message so the failing row can be told apart.
struct RawCase {
  const char* name;
  std::string reply;
  std::string updater_detail;  // after "for url (...): " in error_log.txt; empty: the run succeeds
  bool updater_body_failure;   // "error reading response body" rather than "error sending request"
  std::string client_text;     // the client's failure text; empty: the run succeeds
  std::string filler = {};     // sent over and over after the reply until the client closes
};

// Each failure row except "body cut" expects "error sending request", because the head never
// completes or is not HTTP. "body cut" sends a whole head promising 100 bytes but only 10 bytes of
// body, so it fails while reading the body. "head without end" repeats its filler after the status
// line, so the head grows until the head limit and reads "too long" rather than "cut short". The
// last row is a complete reply whose queue_time both programs accept.
const RawCase kCases[] = {
    {"head cut after the status line", "HTTP/1.1 200 OK\r\n", "the reply head was cut short", false,
     "Request failed: error sending request for url ({url}/sync_bulk)"},
    {"head cut before Content-Length", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
     "the reply head was cut short", false, "Request failed: error sending request for url ({url}/sync_bulk)"},
    {"head cut after Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n", "the reply head was cut short",
     false, "Request failed: error sending request for url ({url}/sync_bulk)"},
    {"head cut after Transfer-Encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n",
     "the reply head was cut short", false, "Request failed: error sending request for url ({url}/sync_bulk)"},
    {"head cut inside the status line", "HTTP/1.1 20", "the reply head was cut short", false,
     "Request failed: error sending request for url ({url}/sync_bulk)"},
    {"head without end", "HTTP/1.1 200 OK\r\n", "the reply head was too long", false,
     "Request failed: error sending request for url ({url}/sync_bulk)", "Set-Cookie: a=0123456789abcdef\r\n"},
    {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "the reply is not HTTP", false,
     "Request failed: error sending request for url ({url}/sync_bulk)"},
    {"empty", "", "the server closed the connection without a reply", false,
     "Request failed: error sending request for url ({url}/sync_bulk)"},
    {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"status\":",
     "the connection closed before the whole body arrived", true,
     "Failed to parse response: request or response body error"},
    {"valid", testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"ok","data":{},"queue_time":"10:00:00"})"),
     "", false, ""},
};

// The server is returned by value and must outlive the run, so each test holds it in a local for
// the whole loop iteration. Only a case with filler uses `After::endless`.
testsupport::RawHttpServer serve(const RawCase& c) {
  using testsupport::RawHttpServer;
  if (c.filler.empty()) return RawHttpServer(c.reply);
  return RawHttpServer(c.reply, RawHttpServer::After::endless, c.filler);
}

// Replaces only the first "{url}", and 5 is that placeholder's length. For example, "url
// ({url}/sync_bulk)" with url "U" becomes "url (U/sync_bulk)". Text without the placeholder comes
// back unchanged.
std::string with_url(std::string text, const std::string& url) {
  if (const auto at = text.find("{url}"); at != std::string::npos) text.replace(at, 5, url);
  return text;
}

// Each case gets a fresh installation and server, so no config.ini or log carries over between
// rows.
TEST(RawReplies, TheUpdaterNamesEachFailureAsTheTransportSawIt) {
  for (const RawCase& c : kCases) {
    Installation inst;
    testsupport::RawHttpServer server = serve(c);
    inst.set_server_address(server.url());
    // The updater exits with 0 even when it fails, so the outcome is judged only from the files it
    // leaves. An ASSERT here ends the whole test at the first case that breaks it.
    ASSERT_EQ(inst.run_updater().exit_code, 0) << c.name;
    if (c.updater_detail.empty()) {
      EXPECT_FALSE(inst.has("error_log.txt")) << c.name << ": " << inst.read("error_log.txt");
      EXPECT_EQ(inst.read("config.ini"), "[QUEUE]\nqueue_time = 10:00:00\n") << c.name;
      continue;
    }
    // A missing log becomes an empty string, so the StartsWith check below fails and prints that
    // empty log.
    const std::string log = inst.has("error_log.txt") ? inst.read("error_log.txt") : "";
    const std::string what = c.updater_body_failure ? "error reading response body" : "error sending request";
    // The logged URL has the address masked as [server_address] and carries a machine_code query.
    // Only the text up to "machine_code=" and the ending are pinned, so the code's value is left
    // free.
    EXPECT_THAT(log, StartsWith("\n💥 配置流程失败！: " + what + " for url ([server_address]/config?machine_code="))
        << c.name;
    EXPECT_THAT(log, EndsWith("): " + c.updater_detail + "\n")) << c.name;
    // A failed run must not leave a config.ini behind.
    EXPECT_FALSE(inst.has("config.ini")) << c.name;
  }
}

// config.ini is written with an identifier directly, so the client gets as far as its sync request
// without running the updater.
TEST(RawReplies, TheClientNamesEachFailureAsTheTransportSawIt) {
  for (const RawCase& c : kCases) {
    Installation inst;
    inst.install_client(QUILLET_EXE);
    testsupport::write_file(inst.resources() / "config.ini",
                            "[AUTH]\nmachine_code = 0123456789abcdef_fedcba9876543210\n");
    testsupport::RawHttpServer server = serve(c);
    inst.set_server_address(server.url());
    ASSERT_EQ(inst.run_client().exit_code, 0) << c.name;
    // sync_log.ini is read in every case, so the client has to write it on success as well as on
    // failure.
    const std::string log = inst.read("sync_log.ini");
    if (c.client_text.empty()) {
      EXPECT_THAT(log, EndsWith("\nSync finished successfully.\n")) << c.name;
      EXPECT_FALSE(inst.has("sync_error_log.txt")) << c.name;
      continue;
    }
    // sync_log.ini carries the real server URL, while sync_error_log.txt carries the same text
    // with the address masked. In the error log, "] ERROR: " follows a bracketed prefix that is
    // not checked.
    EXPECT_THAT(log, EndsWith("\n" + with_url(c.client_text, server.url()) + "\n")) << c.name;
    EXPECT_THAT(inst.read("sync_error_log.txt"), EndsWith("] ERROR: " + with_url(c.client_text, "[server_address]") + "\n"))
        << c.name;
  }
}

}  // namespace
}  // namespace e2e
