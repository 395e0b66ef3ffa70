/*
 * Tests for the reply reader, both when a body is fed to ReplyReader in pieces and when it is
 * given whole to read_sync_response. summary flattens a result into one text: the status, the
 * message, every table's columns and rows, and the signal points built from each sequence table.
 * Most streaming tests therefore only compare two summaries. The fixtures and their random
 * mutations check that a body read in pieces gives the same result as the whole body. The other
 * tests pin number conversion, how rows map to columns, memory and time bounds on large inputs,
 * message truncation, and which replies are refused.
 */
#include "client/reply_reader.h"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "batch_rows.h"
#include <cmath>

namespace quillet {
namespace {

using ::testing::ElementsAre;

using testing::rows_of;

// All the reader made of a body, as one text, so two readings can be compared.
std::string summary(const platform::Result<SyncResponse>& reply) {
  // Errors are part of the summary, so a body that fails whole must fail in the same way when read
  // in pieces.
  if (!reply) return "error: " + reply.error();
  std::string out = "status " + reply->status + "\nmsg " + reply->msg.value_or("(none)") + "\n";
  if (!reply->data) return out + "no data\n";
  // Joins the column names with a trailing comma after each, so a batch that has no columns yields
  // an empty text.
  const auto columns = [](const RowBatch& batch) {
    std::string text;
    for (const auto& c : batch.columns()) text += c + ",";
    return text;
  };
  if (reply->data->lhb) {
    out += "lhb " + std::to_string(reply->data->lhb->elements) + " " + columns(reply->data->lhb->rows) + "\n";
    for (const auto& row : rows_of(reply->data->lhb->rows)) out += row + "\n";
  }
  // Tables are visited in the map's order, which keeps two summaries of the same reply byte for
  // byte equal.
  if (reply->data->sequences)
    for (const auto& [name, table] : *reply->data->sequences) {
      out += "table " + name + " " + std::to_string(table.elements) + " " + columns(table.rows) + "\n";
      for (const auto& row : rows_of(table.rows)) out += row + "\n";
      // Each point is printed through its code and day indexes, so a point whose index is out of
      // range throws from at() and fails the test.
      const SignalPoints points = signal_points(table);
      for (const auto& p : points.points)
        out += points.codes.at(p.code) + "@" + points.days.at(p.day) + "=" + std::to_string(p.value) + "\n";
    }
  return out;
}

// The body fed in pieces of the given sizes (the last piece takes the rest).
platform::Result<SyncResponse> read_in_pieces(std::string_view body, const std::vector<std::size_t>& sizes) {
  // A size larger than what is left only takes what is left. Once the sizes run out, the rest of
  // the body is fed as one piece, which may be empty.
  ReplyReader reader;
  for (const std::size_t size : sizes) {
    const std::size_t n = std::min(size, body.size());
    reader.feed(body.substr(0, n));
    body.remove_prefix(n);
  }
  reader.feed(body);
  return reader.finish();
}

// Builds n opening brackets followed by n closing ones. With the reply's own object around it,
// nested(n) reaches n + 1 levels of nesting.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string lhb_reply(std::string_view number) {
  // Places the number text unchanged as the value of b1buy, so a test sees exactly how that text
  // is converted.
  return R"({"status":"ok","data":{"lhb":[{"id":1,"b1buy":)" + std::string(number) + "}]}}";
}

// Replies that crashed or misread earlier readers, and replies that use every rule of this one.
const std::string kFixtures[] = {
    lhb_reply("0.12345678901234567890e-330"),
    lhb_reply("0e40"),
    lhb_reply("0e-40"),
    lhb_reply("12345678901234567890123456789012345678901e302"),
    lhb_reply("1.00000000000000011102230246251565404236316680908203125"),
    "{\"status\":\"ok\",\"msg\":\"\xE4",
    "{\"status\":\"ok\",\"msg\":\"\xF0\x9F",
    R"({"status":"ok","data":{"lhb":[{"id":42,"scode":"600519","sname":null,"b1buy":12345678.9,"b1sell":1e3,
        "s5sell":{"b":1,"a":[1,{"z":true,"y":null}]},"b2name":"first","b2name":"later"},7,"text",[1],null,{"id":"43"}],
        "sequences":{"signals_user_7411":[{"security_code":"000001","day":"2025-12-10","arg":2.5},
        {"security_code":600519,"day":"2025-12-10","arg":1},{"security_code":"1","day":"d","arg":"1.5"}],
        "odd":[{"z":1,"day":"d"},{"day":"e","z":{"k":[]}}],"empty":[]}},"msg":"\u00e9\ud83d\ude00"})",
    R"(["error",null,"busy"])",
    R"({"status":"ok","data":{"sequences":{"odd":[{},{"a":1,"b":[2]},7,{"c":3}]}}})",
    R"({"status":"ok","x":[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]],"data":null})",
};

// Each text is checked against the stored cell text it should yield. Values that round to zero
// still read, and so do integers up to the unsigned 64-bit maximum. One past that maximum becomes
// a double, and anything beyond the double range makes the whole reply unreadable.
TEST(ReplyReader, NumbersAreConvertedFromTheirOwnText) {
  struct Case {
    std::string number;
    std::optional<std::string> stored;  // none: the reply is unreadable
  };
  // Note "-0" against "-1e-400": the integer text is stored as "0", while the float underflow
  // keeps its sign as "-0.0".
  const Case cases[] = {
      {"0.12345678901234567890e-330", "0.0"},  // below the smallest double: zero
      {"-1e-400", "-0.0"},
      {"0e40", "0.0"},
      {"0e-40", "0.0"},
      {"0.0e+0", "0.0"},
      {"4.9406564584124654e-324", "5e-324"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"1.00000000000000011102230246251565404236316680908203125", "1.0"},  // halfway: to even
      {"1.00000000000000011102230246251565404236316680908203126", "1.0000000000000002"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-0", "0"},
      {"12345678901234567890123456789012345678901e302", std::nullopt},
      {"1.8e308", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
  };
  // An empty optional marks a case whose whole reply must fail.
  for (const auto& c : cases) {
    const auto reply = read_sync_response(lhb_reply(c.number));
    if (!c.stored) {
      EXPECT_FALSE(reply) << c.number;
      continue;
    }
    ASSERT_TRUE(reply && reply->data && reply->data->lhb) << c.number;
    const auto rows = rows_of(reply->data->lhb->rows);
    ASSERT_EQ(rows.size(), 1u);
    // b1buy is the seventh column.
    EXPECT_EQ(rows[0].substr(0, rows[0].find("|NULL", 27)), "1|NULL|NULL|NULL|NULL|NULL|" + *c.stored) << c.number;
  }
}

// A first row without members fixes an empty column list: every row then has no cells.
TEST(ReplyReader, RowsAgreeWithTheColumnsOfTheFirstRow) {
  // "odd" has four elements: three objects and the number 7. Only the objects become rows. The
  // first one has no members, so it fixes an empty column list.
  const auto reply = read_sync_response(R"({"status":"ok","data":{"sequences":{
      "odd":[{},{"a":1,"b":[2]},7,{"c":3}],"other":[{"b":1},{"a":2,"b":3}]}}})");
  ASSERT_TRUE(reply && reply->data && reply->data->sequences);
  const SequenceTable& odd = reply->data->sequences->at("odd");
  EXPECT_TRUE(odd.rows.columns().empty());
  EXPECT_EQ(odd.elements, 4u);
  // Three empty rows stand for the three objects. The 7 is counted in elements but makes no row.
  EXPECT_THAT(rows_of(odd.rows), ElementsAre("", "", ""));
  const SequenceTable& other = reply->data->sequences->at("other");
  EXPECT_THAT(other.rows.columns(), ElementsAre("b"));
  // Member "a" is not one of other's columns, so only b's value 3 survives from the second row.
  EXPECT_THAT(rows_of(other.rows), ElementsAre("1", "3"));
}

// Rows that name few of a table's columns, in any order and some twice: the others are "NULL".
TEST(ReplyReader, RowsNamingSomeColumnsInAnyOrder) {
  std::string first = "{";
  // The first row names c00 to c11 in order, with each value equal to its index. These twelve
  // names become the table's columns.
  for (int i = 0; i < 12; ++i) first += fmt::format(R"({}"c{:02d}":{})", i ? "," : "", i, i);
  first += "}";
  const auto reply = read_sync_response(R"({"status":"ok","data":{"sequences":{"wide":[)" + first +
                                        R"(,{},{"c05":"x"},{"c11":1,"c00":2},{"c03":1,"zz":0,"c03":2},7,
      {"c11":"l","c10":"k","c09":"j","c08":"i","c07":"h","c06":"g","c05":"f","c04":"e","c03":"d","c02":"c","c01":"b",
       "c00":"a","c01":"B"},{"c00":0,"c02":[1],"c04":{"b":1,"a":2}}]}}})");
  ASSERT_TRUE(reply && reply->data && reply->data->sequences);
  const SequenceTable& wide = reply->data->sequences->at("wide");
  // Eight elements, including the bare 7, but only seven rows.
  EXPECT_EQ(wide.elements, 8u);
  ASSERT_EQ(wide.rows.columns().size(), 12u);
  const auto row = [](std::vector<std::string> named) {
    std::string out;
    for (std::size_t i = 0; i < named.size(); ++i) out += (i ? "|" : "") + (named[i].empty() ? "NULL" : named[i]);
    return out;
  };
  // A name given twice keeps its last value, so c03 becomes "2" and c01 becomes "B". Unknown "zz"
  // is dropped. Arrays and objects are stored as JSON text, with object members in sorted order.
  EXPECT_THAT(rows_of(wide.rows),
              ElementsAre("0|1|2|3|4|5|6|7|8|9|10|11", row({"", "", "", "", "", "", "", "", "", "", "", ""}),
                          row({"", "", "", "", "", "x", "", "", "", "", "", ""}),
                          row({"2", "", "", "", "", "", "", "", "", "", "", "1"}),
                          row({"", "", "", "2", "", "", "", "", "", "", "", ""}), "a|B|c|d|e|f|g|h|i|j|k|l",
                          row({"0", "", "[1]", "", R"({"a":2,"b":1})", "", "", "", "", "", "", ""})));
}

// A first row of many members and then rows of none: each later row costs what it holds, in
// memory and in time (the rows were once as wide as the first, hours and tens of gigabytes here).
TEST(ReplyReader, AWideFirstRowThenManyEmptyRows) {
  // If every one of the 300,001 rows held 20,000 cells, the store would be far beyond 2× the body,
  // so the memory bound shows that empty rows store almost nothing.
  constexpr std::size_t kColumns = 20000, kEmptyRows = 300000;
  std::string body = R"({"status":"ok","data":{"sequences":{"wide":[{)";
  for (std::size_t i = 0; i < kColumns; ++i) body += fmt::format(R"({}"c{:05d}":{})", i ? "," : "", i, i);
  body += "}";
  for (std::size_t i = 0; i < kEmptyRows; ++i) body += ",{}";
  body += "]}}}";
  const auto reply = read_sync_response(body);
  ASSERT_TRUE(reply && reply->data && reply->data->sequences);
  const SequenceTable& wide = reply->data->sequences->at("wide");
  EXPECT_EQ(wide.elements, kEmptyRows + 1);
  ASSERT_EQ(wide.rows.size(), kEmptyRows + 1);
  ASSERT_EQ(wide.rows.columns().size(), kColumns);
  EXPECT_LT(wide.rows.memory(), 2 * body.size());
  std::vector<std::string_view> cells(kColumns);
  // read_row returns the offset of the next row. The second row reads as all "NULL" even though
  // nothing was stored for it.
  std::size_t offset = wide.rows.read_row(0, cells);
  EXPECT_EQ(cells.front(), "0");
  EXPECT_EQ(cells.back(), "19999");
  offset = wide.rows.read_row(offset, cells);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), "NULL"), static_cast<std::ptrdiff_t>(kColumns));
}

// Tables of one row each hold little more than the row: a table's rows once took a block of a
// mebibyte, whatever their size.
TEST(ReplyReader, ManyTablesOfOneRow) {
  constexpr std::size_t kTables = 20000;
  std::string body = R"({"status":"ok","data":{"sequences":{)";
  // Table t<i> holds the one row {"a":i}, so its single cell must equal the name without the
  // leading "t".
  for (std::size_t i = 0; i < kTables; ++i) body += fmt::format(R"({}"t{}":[{{"a":{}}}])", i ? "," : "", i, i);
  body += "}}}";
  const auto reply = read_sync_response(body);
  ASSERT_TRUE(reply && reply->data && reply->data->sequences);
  ASSERT_EQ(reply->data->sequences->size(), kTables);
  std::size_t memory = 0;
  for (const auto& [name, table] : *reply->data->sequences) {
    ASSERT_THAT(rows_of(table.rows), ElementsAre(name.substr(1))) << name;
    memory += table.rows.memory();
  }
  // The limit is 8 bytes of row memory per byte of body, summed over all 20,000 tables.
  EXPECT_LT(memory, 8 * body.size());
}

// A table of many columns, one of many distinct codes and days, then many tables without rows:
// each later table costs its own size. Each once cleared all that the large tables' lookups had
// grown to, which costs their product: over an hour here.
TEST(ReplyReader, LargeTablesThenManyEmptyTables) {
  // The 4,000,000 "e" members all share one name and hold no rows. The expected count of two
  // tables shows that none of them is kept.
  constexpr std::size_t kColumns = 1000000, kRows = 100000, kEmptyTables = 4000000;
  std::string body = R"({"status":"ok","data":{"sequences":{"wide":[{"c":0)";
  for (std::size_t i = 1; i < kColumns; ++i) body += fmt::format(R"(,"c{}":0)", i);
  body += R"(}],"codes":[)";
  // Every row has a distinct code and day, so both index lists grow to kRows entries before the
  // empty tables arrive.
  for (std::size_t i = 0; i < kRows; ++i) body += fmt::format(R"({}{{"security_code":"{}","day":"{}"}})", i ? "," : "", i, i);
  body += "]";
  for (std::size_t i = 0; i < kEmptyTables; ++i) body += R"(,"e":[])";
  body += "}}}";
  const auto reply = read_sync_response(body);
  ASSERT_TRUE(reply && reply->data && reply->data->sequences);
  ASSERT_EQ(reply->data->sequences->size(), 2u);
  EXPECT_EQ(reply->data->sequences->at("wide").rows.columns().size(), kColumns);
  const SequenceTable& codes = reply->data->sequences->at("codes");
  EXPECT_EQ(codes.rows.size(), kRows);
  const SignalPoints points = signal_points(codes);
  ASSERT_EQ(points.points.size(), kRows);
  EXPECT_EQ(points.codes.size(), kRows);
  // The last point must still point at the last code and day, which are both "99999".
  EXPECT_EQ(points.codes[points.points.back().code], std::to_string(kRows - 1));
  EXPECT_EQ(points.days[points.points.back().day], std::to_string(kRows - 1));
}

TEST(ReplyReader, SignalValuesComeFromTheSameText) {
  // The arg texts cover zero forms, float range limits, integers beyond 2^53, and values near the
  // float rounding boundaries.
  const auto reply = read_sync_response(R"({"status":"ok","data":{"sequences":{"signals_user_7402":[
      {"security_code":"1","day":"d1","arg":0e40},{"security_code":"1","day":"d2","arg":0.1},
      {"security_code":"1","day":"d3","arg":3.4028235e38},{"security_code":"1","day":"d4","arg":-0},
      {"security_code":"1","day":"d5","arg":-1e-400},{"security_code":"1","day":"d6","arg":9007199254740993},
      {"security_code":"1","day":"d7","arg":1e300},{"security_code":"1","day":"d8","arg":16777217.0000001}]}}})");
  ASSERT_TRUE(reply && reply->data && reply->data->sequences);
  // The points are built from the stored texts; each value is still the one of the reply's text.
  const auto points = signal_points(reply->data->sequences->at("signals_user_7402")).points;
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points[0].value, 0.0f);
  EXPECT_EQ(points[1].value, 0.1f);
  EXPECT_EQ(points[2].value, 3.4028235e38f);
  // "-0" yields a positive zero, while the underflowing "-1e-400" below keeps a negative sign.
  EXPECT_EQ(points[3].value, 0.0f);
  EXPECT_FALSE(std::signbit(points[3].value));
  EXPECT_EQ(points[4].value, 0.0f);
  EXPECT_TRUE(std::signbit(points[4].value));
  EXPECT_EQ(points[5].value, 9007199254740992.0f);
  // 1e300 fits in a double but not in a float, so the point's value is infinity and the reply
  // still reads.
  EXPECT_EQ(points[6].value, INFINITY);
  // 16777217.0000001 lies just above the halfway point between the floats 16777216 and 16777218,
  // so rounding it once gives 16777218. Going through 16777217 first would tie to even and give
  // 16777216.
  EXPECT_EQ(points[7].value, 16777218.0f);
}

TEST(ReplyReader, BodiesCutShortAreUnreadable) {
  // kFixtures[7] is the richest fixture. The whole body must read, so any failure on a prefix is
  // caused by the cut alone.
  const std::string whole = kFixtures[7];
  ASSERT_TRUE(read_sync_response(whole));
  // Every proper prefix, including one that ends inside a string on a lead byte.
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(read_sync_response(whole.substr(0, n))) << n;
  // These two bodies stop inside a string right after a partial multibyte character.
  EXPECT_FALSE(read_sync_response(kFixtures[5]));
  EXPECT_FALSE(read_sync_response(kFixtures[6]));
}

TEST(ReplyReader, PiecesReadAsTheWhole) {
  for (const std::string& body : kFixtures) {
    const std::string whole = summary(read_sync_response(body));
    // First the body is fed one byte at a time, then as two pieces for every split point from 0 to
    // the full size.
    EXPECT_EQ(summary(read_in_pieces(body, std::vector<std::size_t>(body.size(), 1))), whole) << body;
    for (std::size_t split = 0; split <= body.size(); ++split)
      EXPECT_EQ(summary(read_in_pieces(body, {split})), whole) << body << " split at " << split;
  }
}

// A piece may end inside a character or an escape of a string longer than the parser's own
// buffer: the text reads as the whole body does.
TEST(ReplyReader, PiecesEndingInsideACharacterOrAnEscapeOfALongString) {
  // Each start is either a multibyte character or an escape. Padding it with 5000 'a' bytes makes
  // each string long, and that text is used as a member name, a row value and the message.
  for (const std::string start : {"é", "错", "😀", "\\u00e9", "\\ud83d\\ude00", "\\n", "\\\\"}) {
    const std::string text = start + std::string(5000, 'a');
    const std::string body = R"({")" + text + R"(":1,"status":"ok","data":{"lhb":[{"id":1,"sname":")" + text +
                             R"("}]},"msg":")" + text + "\"}";
    const std::string whole = summary(read_sync_response(body));
    ASSERT_EQ(whole.find("error"), std::string::npos) << start;
    for (const std::string_view place : {R"({")", R"("sname":")", R"("msg":")"}) {
      const std::size_t at = body.find(place) + place.size();
      // The split moves across every byte of the start, including the point just before it and the
      // point just after it.
      for (std::size_t split = at; split <= at + start.size(); ++split)
        EXPECT_EQ(summary(read_in_pieces(body, {split})), whole) << start << " split at " << split;
    }
  }
}

TEST(ReplyReader, TextAfterTheReplyInALaterPiece) {
  // The closing brace is byte 15, so a split at 16 sends the space with the reply and the "x" in a
  // later piece. A split at 15 sends the second "{}" as a later piece.
  EXPECT_FALSE(read_in_pieces(R"({"status":"ok"}  x)", {16}));
  EXPECT_FALSE(read_in_pieces(R"({"status":"ok"}{})", {15}));
  // Whitespace after the reply is accepted however it is split.
  EXPECT_TRUE(read_in_pieces("{\"status\":\"ok\"} \r\n\t ", {15, 1, 1}));
  // Bytes the reader holds back until a later piece completes them.
  EXPECT_FALSE(read_in_pieces("{\"status\":\"ok\"} \\", {15}));
  EXPECT_FALSE(read_in_pieces("{\"status\":\"ok\"} \xE9", {15}));
  // feed reports the failure on the piece that brings trailing text, and finish still refuses the
  // reply afterwards.
  ReplyReader reader;
  EXPECT_TRUE(reader.feed(R"({"status":"ok"})"));
  EXPECT_FALSE(reader.feed(" 1"));
  EXPECT_FALSE(reader.finish());
}

// Random changes to the fixtures, read whole and in random pieces: never a crash (the sanitizer
// build runs this too), and the same outcome either way.
TEST(ReplyReader, MutatedRepliesReadTheSameInPieces) {
  // A fixed seed makes every run apply the same mutations, so a failing round can be reproduced
  // from its number.
  std::mt19937 random(20251214);
  static constexpr char kBytes[] = "{}[]\":,\\0123456789-+.eEtrufalsn \t\r\nx\x00\xC3\xA9\xE4\xF0\xED\xFF";
  const std::string bytes(kBytes, sizeof kBytes - 1);
  constexpr int kRounds = 20000;
  int readable = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts from a random fixture and applies one to four edits. Each edit replaces,
    // inserts or removes bytes, repeats part of the body, or truncates it at the edit position.
    std::string body = kFixtures[random() % std::size(kFixtures)];
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      const std::size_t at = body.empty() ? 0 : random() % body.size();
      switch (random() % 5) {
        case 0:
          if (!body.empty()) body[at] = bytes[random() % bytes.size()];
          break;
        case 1:
          body.insert(at, 1, bytes[random() % bytes.size()]);
          break;
        case 2:
          body.erase(at, 1 + random() % 8);
          break;
        case 3:  // a piece of the body repeated
          // The copied part may start at the end of the body and be empty, so this edit can leave
          // the body unchanged.
          body.insert(at, body.substr(random() % (body.size() + 1), random() % 16));
          break;
        default:
          body.resize(at);
          break;
      }
    }
    std::vector<std::size_t> sizes;
    // The piece sizes run from 1 to 12 bytes and add up to exactly the body size, so no bytes are
    // left for read_in_pieces to feed at the end.
    for (std::size_t left = body.size(); left > 0;) {
      const std::size_t n = std::min<std::size_t>(left, 1 + random() % 12);
      sizes.push_back(n);
      left -= n;
    }
    const auto whole = read_sync_response(body);
    readable += whole.has_value();
    // The round number in the message is enough to replay a failure, because the seed is fixed.
    ASSERT_EQ(summary(read_in_pieces(body, sizes)), summary(whole)) << "round " << round;
  }
  // The mutations reach both outcomes.
  EXPECT_GT(readable, 0);
  EXPECT_LT(readable, kRounds);
}

// Each case gives the body, the status text as stored, whether data is present, and the message.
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

// The server's message is only logged: of a long one, the reader keeps the start a log line takes
// and its whole size, however the body arrives.
TEST(ReadSyncResponse, ALongMessageIsKeptCutWithItsSize) {
  // 3000 copies of a three-byte UTF-8 character give a message of 9000 bytes.
  std::string han;
  for (int i = 0; i < 3000; ++i) han += "错";
  const std::string note = "…[已截断，全文共 9000 字节]";
  struct Case {
    std::string body;
    std::string msg;
  };
  // 4096 bytes are kept as they are. One byte more cuts the message to 4096 bytes and adds a note
  // with the full size. For the 9000-byte text the cut falls at 4095, which is 1365 whole
  // characters, so no character is split.
  const Case cases[] = {
      {R"({"status":"error","msg":")" + std::string(4096, 'x') + "\"}", std::string(4096, 'x')},
      {R"({"status":"error","msg":")" + std::string(4097, 'x') + "\"}",
       std::string(4096, 'x') + "…[已截断，全文共 4097 字节]"},
      {R"({"status":"error","msg":")" + han + "\"}", han.substr(0, 4095) + note},
      {R"({"msg":")" + han + R"(","status":"error"})", han.substr(0, 4095) + note},
      {R"(["error",null,")" + han + "\"]", han.substr(0, 4095) + note},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{5}, c.body.size()}) {
      // One piece more than the body needs, so the last one is empty. The message must come out
      // the same in five-byte pieces as when fed whole.
      const auto reply = read_in_pieces(c.body, std::vector<std::size_t>(c.body.size() / piece + 1, piece));
      ASSERT_TRUE(reply) << c.body.substr(0, 40);
      EXPECT_EQ(reply->msg, c.msg) << c.body.substr(0, 40) << " in pieces of " << piece;
      EXPECT_EQ(reply->status, "error");
    }
  }
}

TEST(ReadSyncResponse, UnreadableReplies) {
  // Refused replies: a leading byte-order mark, repeated top-level members, a missing status or
  // one that is not a string, data or msg of the wrong kind, trailing text, arrays of the wrong
  // length, numbers out of range or malformed, invalid UTF-8 or lone surrogates, a comment, and
  // 128 levels of nesting.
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
    // Every refusal gives one and the same error text, whatever the cause.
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
  // The second row sets only id, so the other 34 of the 35 columns read "NULL".
  for (int i = 0; i < 34; ++i) all_null += "|NULL";
  // Six elements, but only the two objects become rows.
  EXPECT_EQ(lhb.elements, 6u);
  ASSERT_EQ(lhb.rows.columns().size(), 35u);
  // A JSON null is stored as "null" and a missing member as "NULL". b1sell's 1e3 is stored as
  // "1000.0", b2name keeps its later value, and s5sell is stored as JSON with sorted members.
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
  // 7402 is empty, 7403 is not an array, and the later 7404 is a string, so none of these three
  // tables is kept.
  EXPECT_THAT(names, ElementsAre("odd", "signals_user_7411"));

  const SequenceTable& signals = tables.at("signals_user_7411");
  // Seven elements, but the string "not a row" gives no row, which leaves six.
  EXPECT_EQ(signals.elements, 7u);
  EXPECT_THAT(signals.rows.columns(), ElementsAre("security_code", "day", "arg"));
  // The numeric code 600519 is stored as its text. The row that has no day reads NULL in that
  // cell.
  EXPECT_THAT(rows_of(signals.rows), ElementsAre("000001|2025-12-10|2.5", "000001|20251211|1.5", "600519|2025-12-10|1",
                                                 "600519|NULL|1", "600519|2025-12-10|16777217", "|2025-12-10|1"));
  const SignalPoints points = signal_points(signals);
  EXPECT_THAT(points.codes, ElementsAre("000001", "600519"));
  EXPECT_THAT(points.days, ElementsAre("2025-12-10", "20251211"));
  ASSERT_EQ(points.points.size(), 3u);
  // The string arg "1.5" yields 0. Rows with no day or an empty code give no point. 600519 on
  // 2025-12-10 gives one point, valued from the last such row: 16777217, which rounds to 16777216
  // as a float.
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
  // Only the first odd row has both a security_code and a day, so it alone gives a point.
  EXPECT_EQ(signal_points(odd).points.size(), 1u);
}

TEST(ReadSyncResponse, LaterMembersOfDataCount) {
  const auto reply = read_sync_response(
      R"({"status":"ok","data":{"lhb":[{"id":1}],"sequences":{"t":[1]},"lhb":[],"sequences":null,"x":1}})");
  ASSERT_TRUE(reply && reply->data);
  ASSERT_TRUE(reply->data->lhb);
  // A later lhb member replaces the earlier one, and a later null sequences member clears the
  // tables.
  EXPECT_EQ(reply->data->lhb->elements, 0u);
  EXPECT_FALSE(reply->data->sequences);
}

}  // namespace
}  // namespace quillet
