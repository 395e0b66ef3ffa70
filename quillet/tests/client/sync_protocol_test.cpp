/*
 * Tests the sync client's wire side: the JSON request body built from a SyncRequest, and
 * post_sync_request run against a local raw HTTP server that records each request and plays back a
 * scripted reply. The tests check the headers sent, the kind and exact text of each failure, that
 * a failing reply is dropped without reading its whole body, and that a chunked body is read.
 */
#include "client/sync_protocol.h"

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch_rows.h"
#include "raw_http_server.h"

namespace quillet {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using testing::rows_of;

// Chunked framing gives each piece's size in bare lowercase hex, so 3 becomes "3" and 26 becomes
// "1a"; 32 bytes is more than a size_t's hex digits need.
std::string fmt_hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// 7402 is inserted after 7411 yet the expected body lists it first, and its empty date is written
// as null rather than left out.
TEST(RequestBody, CompactWithEverySequenceInNameOrder) {
  SyncRequest request{.machine_code = "abc_def", .lhb = {"20251210"}};
  request.sequences["signals_user_7411"] = {"2025-12-10"};
  request.sequences["signals_user_7402"] = {};
  EXPECT_EQ(request_body(request),
            R"({"machine_code":"abc_def","resources":{"lhb":{"last_date":"20251210"},"sequences":)"
            R"({"signals_user_7402":{"last_date":null},"signals_user_7411":{"last_date":"2025-12-10"}}}})");
}

TEST(PostSyncRequest, SendsTheBodyWithItsHeaders) {
  testsupport::RawHttpServer server(testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"ok"})"));
  auto reply = post_sync_request(server.url() + "/sync_bulk", R"({"a":1})", std::chrono::seconds(10));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_THAT(request, HasSubstr("POST /sync_bulk HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nAccept: */*\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
  // The length counts the body's bytes, and {"a":1} has 7.
  EXPECT_THAT(request, HasSubstr("\r\nContent-Length: 7\r\n"));
  // The request must carry only the headers it sets itself, with no client default added.
  EXPECT_THAT(request, Not(HasSubstr("User-Agent")));
  EXPECT_THAT(request, Not(HasSubstr("Accept-Encoding")));
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}"));
}

TEST(PostSyncRequest, FailureTexts) {
  using Kind = ExchangeFailure::Kind;
  testsupport::RawHttpServer not_found(testsupport::RawHttpServer::reply_with("404 Not Found", R"({"status":"ok"})"));
  testsupport::RawHttpServer unknown(testsupport::RawHttpServer::reply_with("599 Whatever", ""));
  // The head promises 100 bytes but only 9 follow before the connection closes, which gives the
  // body failure.
  testsupport::RawHttpServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"status\"");
  testsupport::RawHttpServer silent(std::nullopt);
  testsupport::RawHttpServer unreadable(testsupport::RawHttpServer::reply_with("200 OK", R"({"status":"ok",})"));
  struct Case {
    std::string url;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {not_found.url() + "/sync_bulk", Kind::status, "404 Not Found"},
      {unknown.url() + "/sync_bulk", Kind::status, "599 <unknown status code>"},
      {cut.url() + "/sync_bulk", Kind::body, "request or response body error"},
      {unreadable.url() + "/sync_bulk", Kind::body, "error decoding response body"},
      {silent.url() + "/sync_bulk", Kind::request, "error sending request for url (" + silent.url() + "/sync_bulk)"},
      {"http://127.0.0.1:1/sync_bulk", Kind::request, "error sending request for url (http://127.0.0.1:1/sync_bulk)"},
      {"127.0.0.1:58000/sync_bulk", Kind::request, "builder error"},
      {"/sync_bulk", Kind::request, "builder error"},
      {"ftp://127.0.0.1/sync_bulk", Kind::request, "builder error for url (ftp://127.0.0.1/sync_bulk)"},
  };
  for (const auto& c : cases) {
    auto reply = post_sync_request(c.url, "{}", std::chrono::milliseconds(1500));
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.url;
    EXPECT_EQ(reply.error().text, c.text) << c.url;
  }
}

// The status decides before any body is read: a stalled error body does not hold the exchange
// until the time-out, and a reply that is unreadable from its start is not read to its end.
TEST(PostSyncRequest, StopsReadingWhenTheBodyCannotHelp) {
  // The head promises 1000 bytes but only a few are sent, and the connection is held open, so a
  // client that read the whole body would block until the time-out.
  const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\n\r\n";
  testsupport::RawHttpServer error_body(head + R"({"status":"ok")", testsupport::RawHttpServer::After::hold_open);
  testsupport::RawHttpServer bad_body("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<html>", testsupport::RawHttpServer::After::hold_open);
  const auto timeout = std::chrono::seconds(30);
  struct Case {
    std::string url;
    ExchangeFailure::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {error_body.url(), ExchangeFailure::Kind::status, "404 Not Found"},
      {bad_body.url(), ExchangeFailure::Kind::body, "error decoding response body"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = post_sync_request(c.url + "/sync_bulk", "{}", timeout);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, c.kind);
    EXPECT_EQ(reply.error().text, c.text);
    // Half the 30 second time-out is the bound, so only an early stop passes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, timeout / 2) << "waited for the time-out: " << c.url;
  }
}

// A body that arrives in many small pieces reads as it would whole.
TEST(PostSyncRequest, ReadsAChunkedBody) {
  const std::string body = R"({"status":"ok","data":{"lhb":[{"id":1,"sname":"\u8d35\u5dde","b1buy":0e40}]}})";
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  // The body is cut into 3-byte pieces, and the last piece may be shorter.
  for (std::size_t i = 0; i < body.size(); i += 3) {
    const std::string piece = body.substr(i, 3);
    chunked += fmt_hex(piece.size()) + "\r\n" + piece + "\r\n";
  }
  // A zero-size chunk ends the body.
  chunked += "0\r\n\r\n";
  testsupport::RawHttpServer server(chunked);
  auto reply = post_sync_request(server.url() + "/sync_bulk", "{}", std::chrono::seconds(10));
  ASSERT_TRUE(reply) << reply.error().text;
  ASSERT_TRUE(reply->data && reply->data->lhb);
  // The escaped name decodes to the expected text, 0e40 reads as 0.0, and columns the reply leaves
  // out come back NULL.
  EXPECT_THAT(rows_of(reply->data->lhb->rows)[0], ::testing::StartsWith("1|NULL|贵州|NULL|NULL|NULL|0.0|NULL"));
}

}  // namespace
}  // namespace quillet
