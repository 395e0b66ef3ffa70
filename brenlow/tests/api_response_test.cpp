/*
 * Tests read_api_response against its acceptance rules for a configuration reply body. The body
 * must be one JSON object with a string status, and each known member must have its own type and
 * appear once. Unknown members at any depth are skipped whatever they hold, as long as they are
 * well-formed JSON. The tests also pin the nesting limit and the refusal kind it gives, and check
 * that a million small values are read in time linear in their number.
 */
#include "api_response.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace brenlow {
namespace {

// Unknown members are ignored at the top level and inside known records such as auth and
// announcement, and a null msg reads as absent.
TEST(ReadApiResponse, ReadsAFullReply) {
  auto r = read_api_response(R"({
    "status": "ok", "auth": {"machine_code": "abc", "extra": 1}, "queue_time": "09:25:00",
    "ad_mtime": 1700000000.5, "ip": "http://h:1", "msg": null, "unknown": [1, {"x": 2}],
    "announcement": {"title": "T", "content": "line1\nline2", "publish_time": "2026-12-01 09:30:00", "more": true},
    "advertisement": {"filename": "ad.png", "data": "iVBORw=="}
  })");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "ok");
  EXPECT_EQ(r->auth->machine_code, "abc");
  EXPECT_EQ(r->queue_time, "09:25:00");
  EXPECT_EQ(r->ad_mtime, 1700000000.5);
  EXPECT_EQ(r->ip, "http://h:1");
  EXPECT_EQ(r->msg, std::nullopt);
  EXPECT_EQ(r->announcement->content, "line1\nline2");
  EXPECT_EQ(r->announcement->publish_time, "2026-12-01 09:30:00");
  EXPECT_EQ(r->advertisement->data, "iVBORw==");
}

TEST(ReadApiResponse, StatusAloneIsComplete) {
  // JSON white space around the object is allowed, and every optional member that is absent leaves
  // its field empty.
  auto r = read_api_response(" \r\n{\"status\":\"ok\"}\n\t ");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->auth || r->queue_time || r->ad_mtime || r->ip || r->announcement || r->advertisement || r->msg);
}

TEST(ReadApiResponse, AcceptsAndRefusesByTheRules) {
  struct Case {
    const char* body;
    bool accepted;
  };
  // Acceptance here judges only form: a status of "fail" reads like "ok". Known members must carry
  // their own type, or null where a record may be null. A known member given twice is refused even
  // when the first is null, while duplicates among skipped members, and member names that look
  // known inside a skipped value, are ignored. A byte-order mark, text after the object, a second
  // object and any top level other than an object are all refused.
  const Case cases[] = {
      {R"({"status":"ok","auth":{"machine_code":"m"}})", true},
      {R"({"status":"ok","auth":null,"announcement":null,"advertisement":null,"ad_mtime":null})", true},
      {R"({"status":"ok","ad_mtime":17})", true},
      {R"({"status":"ok","ad_mtime":1.7e9})", true},
      {R"({"status":"ok","unknown":1,"unknown":2})", true},  // duplicates outside the tables are skipped
      {R"({"status":"fail","msg":"no"})", true},
      // Inside a skipped member nothing is a record or a known member.
      {R"({"status":"ok","x":{"status":1,"status":2}})", true},
      {R"({"status":"ok","x":{"auth":{"machine_code":1}},"y":[{"auth":null}]})", true},
      {R"({"status":"ok","auth":{"machine_code":"m","x":{"machine_code":1,"machine_code":2}}})", true},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{\"status\":\"ok\"}", false},  // byte-order mark
      {R"({"Status":"ok"})", false},               // letter case: status missing
      {R"({"status":null})", false},
      {R"({"status":1})", false},
      {R"({"status":"ok","status":"ok"})", false},
      {R"({"status":"ok","msg":null,"msg":"x"})", false},  // duplicate, first null
      {R"({"status":"ok","auth":{"machine_code":"a","machine_code":"b"}})", false},
      {R"({"status":"ok","auth":{"other":"x"}})", false},
      {R"({"status":"ok","auth":"m"})", false},
      {R"({"status":"ok","advertisement":{"data":"AAAA"}})", false},  // filename missing
      {R"({"status":"ok","announcement":{"title":"t","content":"c","publish_time":5}})", false},
      {R"({"status":"ok","ad_mtime":"1700000000"})", false},
      {R"({"status":"ok","queue_time":925})", false},
      {R"({"status":"ok","ip":["h"]})", false},
      {R"({"status":{"status":"ok"}})", false},
      {R"({"status":"ok","announcement":[]})", false},
      {R"({"status":"ok","auth":{"machine_code":{}}})", false},
      {R"({"status":"ok"}{"status":"ok"})", false},
      {R"({"status":"ok"} x)", false},
      {R"(["ok"])", false},
      {R"("ok")", false},
      {"<html>ok</html>", false},
  };
  // The body is streamed with each failure so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(read_api_response(c.body).has_value(), c.accepted) << c.body;
}

TEST(ReadApiResponse, RefusesEveryBodyHoldingANulByte) {
  using namespace std::string_literals;
  // A NUL is refused wherever it sits: before the object, inside a string, right after the closing
  // brace, or among trailing white space.
  for (const std::string& body : {"{\"status\":\"ok\"}\0garbage"s, "{\"status\":\"ok\"}\0"s, "{\"status\":\"ok\"}\n\0 "s,
                                 "{\"status\":\"o\0k\"}"s, "\0{\"status\":\"ok\"}"s})
    EXPECT_FALSE(read_api_response(body)) << testsupport::to_hex(body);
}

TEST(ReadApiResponse, SkipsUnknownMembersWhateverTheirNumbers) {
  // 10 to the power 400, far beyond the range of a double.
  const std::string huge_integer = "1" + std::string(400, '0');
  struct Case {
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"status":"ok","extra":1e400})", true},
      {R"({"extra":-1e400,"status":"ok"})", true},
      {R"({"status":"ok","extra":[1E+999999,{"deep":-0.5e400}],"more":1e-400})", true},
      {R"({"status":"ok","extra":)" + huge_integer + "}", true},
      {R"({"status":"ok","announcement":{"title":"t","content":"c","publish_time":"p","n":1e400}})", true},
      {R"({"status":"ok","extra":"1e400","ad_mtime":1.5e9})", true},
      // Numbers that are not well-formed stay refused.
      {R"({"status":"ok","extra":01e400})", false},
      {R"({"status":"ok","extra":1e400x})", false},
      {R"({"status":"ok","extra":1.e400})", false},
      {R"({"status":"ok","extra":+1e400})", false},
      // A known member is still read by its own rules.
      {R"({"status":"ok","ad_mtime":1e400})", false},
      {R"({"status":"ok","ad\u005fmtime":-1e400})", false},
      {R"({"status":"ok","queue_time":1e400})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_api_response(c.body).has_value(), c.accepted) << c.body;
  // An out-of-range value skipped beside known members leaves them read normally, inside auth as
  // well.
  auto r = read_api_response(R"({"status":"ok","x":1e400,"ad_mtime":17,"auth":{"machine_code":"m","y":9e999}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ad_mtime, 17.0);
  EXPECT_EQ(r->auth->machine_code, "m");
}

// Zero or fewer repetitions give an empty string.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// `levels` arrays, one inside the other.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ReadApiResponse, RefusesNestingPastItsDepthLimit) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<ReplyRefusal> refusal;  // none: read
  };
  // The record's own object is the first level.
  const Case cases[] = {
      {"512 levels", R"({"status":"ok","x":)" + nested_arrays(511) + "}", std::nullopt},
      {"513 levels", R"({"status":"ok","x":)" + nested_arrays(512) + "}", ReplyRefusal::too_deep},
      {"513 levels in a nested record", R"({"status":"ok","auth":{"machine_code":"m","x":)" + nested_arrays(511) + "}}",
       ReplyRefusal::too_deep},
      {"513 levels of objects", R"({"status":"ok","x":)" + repeated(R"({"a":)", 512) + "1" + std::string(513, '}'),
       ReplyRefusal::too_deep},
      // Refused at the level past the limit, before the fault further on is reached.
      {"513 levels never closed", R"({"status":"ok","x":)" + std::string(512, '['), ReplyRefusal::too_deep},
      {"512 levels never closed", R"({"status":"ok","x":)" + std::string(511, '['), ReplyRefusal::malformed},
  };
  for (const Case& c : cases) {
    const auto r = read_api_response(c.body);
    // A successful read maps to nullopt, so success and each refusal kind compare in one
    // expression.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.refusal) << c.name;
  }
}

// A million small values, as a reply of a few megabytes may hold: a reader that does more than
// linear work for each (one that scans its container as each value closes took hours for this)
// never ends within the test's time-out.
TEST(ReadApiResponse, ReadsManySmallValuesInTimeLinearInTheirNumber) {
  constexpr int kMany = 1'000'000;
  struct Case {
    const char* name;
    std::string body;
  };
  // A million values sit in a different container in each body: a skipped array, a skipped object,
  // the record itself, and a nested record. All keys are empty, so these bodies also rely on
  // repeated unknown keys being skipped.
  const Case cases[] = {
      {"empty objects in a skipped array", R"({"status":"ok","x":[)" + repeated("{},", kMany) + "{}]}"},
      {"objects in one object", R"({"x":{)" + repeated(R"("":{},)", kMany) + R"("":{}},"status":"ok"})"},
      {"skipped members of the record", R"({"status":"ok",)" + repeated(R"("":{},)", kMany) + R"("":[]})"},
      {"skipped members of a nested record",
       R"({"status":"ok","auth":{)" + repeated(R"("":{},)", kMany) + R"("machine_code":"m"}})"},
  };
  for (const Case& c : cases) {
    const auto r = read_api_response(c.body);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, "ok") << c.name;
  }
  // The nested-record body is read again to check that machine_code is still found after a million
  // skipped siblings.
  const auto nested = read_api_response(cases[3].body);
  ASSERT_TRUE(nested && nested->auth);
  EXPECT_EQ(nested->auth->machine_code, "m");
}

}  // namespace
}  // namespace brenlow
