#include "client/sync_protocol.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch_rows.h"
#include "raw_http_server.h"

namespace quillet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::rows_of;

std::string fmt_hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RequestBody, CompactWithEverySequenceInNameOrder) {
  SyncRequest request{.machine_code = "abc_def", .lhb = {"20251210"}};
  request.sequences["signals_user_7411"] = {"2025-12-10"};
  request.sequences["signals_user_7402"] = {};
  EXPECT_EQ(request_body(request),
            R"({"machine_code":"abc_def","resources":{"lhb":{"last_date":"20251210"},"sequences":)"
            R"({"signals_user_7402":{"last_date":null},"signals_user_7411":{"last_date":"2025-12-10"}}}})");
}

TEST(ReadSyncResponse, ReadableReplies) {
  struct Case {
    std::string body;
    std::string status;
    bool has_data;
    std::optional<std::string> msg;
  };
  const Case cases[] = {
      {R"({"status":"ok"})", "ok", false, {}},
      {R"({"status":"ok","data":null,"msg":null})", "ok", false, {}},
      {R"({"msg":"m","data":{},"status":"OK"})", "OK", true, "m"},
      {R"({"status":"ok","data":{"x":[1,{"y":2}]},"extra":{"status":1,"data":[]},"other":null})", "ok", true, {}},
      {R"(["error",null,"busy"])", "error", false, "busy"},
      {"\t{\"status\":\"ok\",\"data\":{}} \r\n ", "ok", true, {}},
      {R"({"status":"ok","msg":"\ud83d\ude00\u00e9","x":1e-400})", "ok", false, "\U0001F600\u00e9"},
      // 127 levels: the reply's object and 126 arrays inside it.
      {R"({"status":"ok","x":)" + nested(126) + "}", "ok", false, {}},
  };
  for (const auto& c : cases) {
    auto reply = read_sync_response(c.body);
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(reply->status, c.status) << c.body;
    EXPECT_EQ(reply->data.has_value(), c.has_data) << c.body;
    EXPECT_EQ(reply->msg, c.msg) << c.body;
  }
}

TEST(ReadSyncResponse, UnreadableReplies) {
  const std::string cases[] = {
      "\xEF\xBB\xBF{\"status\":\"ok\"}",
      R"({"status":"ok","status":"ok"})",
      R"({"status":"ok","data":{},"data":{}})",
      R"({"status":"ok","msg":null,"msg":"x"})",
      R"({"data":{}})",
      R"({"status":null})",
      R"({"status":1})",
      R"({"status":"ok","data":[]})",
      R"({"status":"ok","data":"x"})",
      R"({"status":"ok","msg":1})",
      R"({"status":"ok"} x)",
      R"({"status":"ok"}{})",
      R"(["ok",null])",
      R"(["ok",null,null,null])",
      R"([null,null,null])",
      R"("ok")",
      "",
      R"({"status":"ok","x":1e400})",
      R"({"status":"ok","data":{"lhb":[{"b1buy":-1e400}]}})",
      "{\"status\":\"o\xFFk\"}",
      std::string("{\"status\":\"ok\"}\0x", 17),
      R"({"status":"ok","data":{"lhb":[{"sname":"\udc00"}]}})",
      R"({"status":"ok","data":{"lhb":[{"sname":"\ud800x"}]}})",
      "{\"status\":\"ok\",\"x\":\"\xED\xA0\x80\"}",
      R"({"status":"ok","x":NaN})",
      R"({"status":"ok","x":[1,]})",
      R"({"status":"ok"} // note)",
      R"({"status":"ok","x":01})",
      // 128 levels.
      R"({"status":"ok","x":)" + nested(127) + "}",
  };
  for (const auto& body : cases) {
    auto reply = read_sync_response(body);
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error(), "error decoding response body");
  }
}

TEST(ReadSyncResponse, ListRowsBecomeStoredTexts) {
  const auto reply = read_sync_response(R"({"status":"ok","data":{"lhb":[
      {"id":42,"scode":"600519","sname":null,"stime":"2025-12-10","b1buy":12345678.9,"b1sell":1e3,
       "s5sell":{"b":1,"a":[1,{"z":true,"y":null}]},"unknown":"x","b2name":"first","b2name":"later"},
      7, "text", [1], null,
      {"id":"43"}]}})");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->data && reply->data->lhb);
  const ListRows& lhb = *reply->data->lhb;
  std::string all_null;
  for (int i = 0; i < 34; ++i) all_null += "|NULL";
  EXPECT_EQ(lhb.elements, 6u);
  ASSERT_EQ(lhb.rows.columns().size(), 35u);
  EXPECT_THAT(rows_of(lhb.rows),
              ElementsAre("42|600519|null|2025-12-10|NULL|NULL|12345678.9|1000.0|later|NULL|NULL|NULL|NULL|NULL|NULL|"
                          "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|"
                          "NULL|{\"a\":[1,{\"y\":null,\"z\":true}],\"b\":1}",
                          "43" + all_null));
}

TEST(ReadSyncResponse, SequenceTablesWithTheirPoints) {
  const auto reply = read_sync_response(R"({"status":"ok","data":{"sequences":{
      "signals_user_7411":[
        {"security_code":"000001","day":"2025-12-10","arg":2.5},
        {"security_code":"000001","day":"20251211","arg":"1.5"},
        {"security_code":600519,"day":"2025-12-10","arg":1},
        {"security_code":"600519","arg":1},
        {"security_code":"600519","day":"2025-12-10","arg":16777217},
        {"security_code":"","day":"2025-12-10","arg":1},
        "not a row"],
      "signals_user_7402":[],
      "signals_user_7403":{"a":1},
      "signals_user_7404":[{"security_code":"1","day":"d","arg":1}],
      "signals_user_7404":"replaced",
      "odd":[5,{"z":1,"day":"d","security_code":"c"},{"day":"e","extra":2,"z":{"k":[]}}]}}})");
  ASSERT_TRUE(reply && reply->data && reply->data->sequences);
  const auto& tables = *reply->data->sequences;
  std::vector<std::string> names;
  for (const auto& [name, table] : tables) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("odd", "signals_user_7411"));

  const SequenceTable& signals = tables.at("signals_user_7411");
  EXPECT_EQ(signals.elements, 7u);
  EXPECT_THAT(signals.rows.columns(), ElementsAre("security_code", "day", "arg"));
  EXPECT_THAT(rows_of(signals.rows), ElementsAre("000001|2025-12-10|2.5", "000001|20251211|1.5", "600519|2025-12-10|1",
                                                 "600519|NULL|1", "600519|2025-12-10|16777217", "|2025-12-10|1"));
  const SignalPoints points = signal_points(signals);
  EXPECT_THAT(points.codes, ElementsAre("000001", "600519"));
  EXPECT_THAT(points.days, ElementsAre("2025-12-10", "20251211"));
  ASSERT_EQ(points.points.size(), 3u);
  const RowPoint expected[] = {{0, 0, 2.5f}, {0, 1, 0.0f}, {1, 0, 16777216.0f}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(points.points[i].code, expected[i].code);
    EXPECT_EQ(points.points[i].day, expected[i].day);
    EXPECT_EQ(points.points[i].value, expected[i].value);
  }

  // Without a fixed layout the first object row names the columns, in byte order.
  const SequenceTable& odd = tables.at("odd");
  EXPECT_EQ(odd.elements, 3u);
  EXPECT_THAT(odd.rows.columns(), ElementsAre("day", "security_code", "z"));
  EXPECT_THAT(rows_of(odd.rows), ElementsAre("d|c|1", "e|NULL|{\"k\":[]}"));
  EXPECT_EQ(signal_points(odd).points.size(), 1u);
}

TEST(ReadSyncResponse, LaterMembersOfDataCount) {
  const auto reply = read_sync_response(
      R"({"status":"ok","data":{"lhb":[{"id":1}],"sequences":{"t":[1]},"lhb":[],"sequences":null,"x":1}})");
  ASSERT_TRUE(reply && reply->data);
  ASSERT_TRUE(reply->data->lhb);
  EXPECT_EQ(reply->data->lhb->elements, 0u);
  EXPECT_FALSE(reply->data->sequences);
}

TEST(ToSignalValue, NearestFloatAndInfinityBeyondTheRange) {
  struct Case {
    double in;
    float out;
  };
  const Case cases[] = {
      {2.5, 2.5f},
      {16777217.0, 16777216.0f},
      {-0.1, -0.1f},
      {FLT_MAX, FLT_MAX},
      {0x1.fffffefp127, FLT_MAX},  // above FLT_MAX, nearer to it than to the next power of two
      {0x1.ffffffp127, INFINITY},
      {1e39, INFINITY},
      {-1e300, -INFINITY},
  };
  for (const auto& c : cases) EXPECT_EQ(to_signal_value(c.in), c.out) << c.in;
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
  EXPECT_THAT(request, HasSubstr("\r\nContent-Length: 7\r\n"));
  EXPECT_THAT(request, Not(HasSubstr("User-Agent")));
  EXPECT_THAT(request, Not(HasSubstr("Accept-Encoding")));
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}"));
}

TEST(PostSyncRequest, FailureTexts) {
  using Kind = ExchangeFailure::Kind;
  testsupport::RawHttpServer not_found(testsupport::RawHttpServer::reply_with("404 Not Found", R"({"status":"ok"})"));
  testsupport::RawHttpServer unknown(testsupport::RawHttpServer::reply_with("599 Whatever", ""));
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, timeout / 2) << "waited for the time-out: " << c.url;
  }
}

// A body that arrives in many small pieces reads as it would whole.
TEST(PostSyncRequest, ReadsAChunkedBody) {
  const std::string body = R"({"status":"ok","data":{"lhb":[{"id":1,"sname":"\u8d35\u5dde","b1buy":0e40}]}})";
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (std::size_t i = 0; i < body.size(); i += 3) {
    const std::string piece = body.substr(i, 3);
    chunked += fmt_hex(piece.size()) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  testsupport::RawHttpServer server(chunked);
  auto reply = post_sync_request(server.url() + "/sync_bulk", "{}", std::chrono::seconds(10));
  ASSERT_TRUE(reply) << reply.error().text;
  ASSERT_TRUE(reply->data && reply->data->lhb);
  EXPECT_THAT(rows_of(reply->data->lhb->rows)[0], ::testing::StartsWith("1|NULL|贵州|NULL|NULL|NULL|0.0|NULL"));
}

}  // namespace
}  // namespace quillet
