// The sample data as the end of the sample moves from day to day, and the day the server picks.
#include "sample_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

namespace dataserver {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;

// Builds a local time by turning the calendar date into a day number and back through the platform
// helpers, then setting hour and minute; any other fields keep what civil_from_days gave.
platform::LocalDateTime at(int y, int mo, int d, int h, int mi) {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(y, mo, d));
  t.hour = h, t.minute = mi;
  return t;
}

// A small sample of 5 securities over 4 days with 3 list rows per day, so the tests below can
// count rows exactly: one day gives 3 lhb rows and 5 rows per sequence table.
SyncSample ending(const std::string& end_date) {
  SyncSample sample;
  sample.securities = 5;
  sample.days = 4;
  sample.list_rows_per_day = 3;
  sample.end_date = end_date;
  return sample;
}

// Client dates with no lhb date and one empty entry per sample table: a client that has nothing,
// so the reply holds every day of the sample.
ClientDates none() { return ClientDates{std::nullopt, std::vector<std::optional<std::int32_t>>(sample_tables().size())}; }

// Two samples whose newest days differ must agree on every day they both cover: a row is matched
// by its id and must be equal field for field, and sequence rows of those days must appear
// unchanged.
TEST(SampleSync, ADaysRowsAreTheSameWhereverTheEndLies) {
  const auto earlier = nlohmann::json::parse(sync_reply(ending("2026-12-11"), none()));
  const auto later = nlohmann::json::parse(sync_reply(ending("2026-12-15"), none()));
  std::map<std::int64_t, nlohmann::json> later_rows;
  for (const auto& row : later["data"]["lhb"]) later_rows[row["id"].get<std::int64_t>()] = row;
  int shared = 0;
  for (const auto& row : earlier["data"]["lhb"]) {
    if (row["stime"].get<std::string>() < "2026-12-10") continue;  // before the later sample's first day
    ++shared;
    const auto found = later_rows.find(row["id"].get<std::int64_t>());
    ASSERT_NE(found, later_rows.end()) << row.dump();
    EXPECT_EQ(found->second, row);
  }
  EXPECT_EQ(shared, 2 * 3);  // 2026-12-10 and 2026-12-11, three rows each
  for (const auto& table : sample_tables())
    for (const auto& row : earlier["data"]["sequences"][table]) {
      if (row["day"].get<std::string>() >= "2026-12-10") {
        EXPECT_THAT(later["data"]["sequences"][table], ::testing::Contains(row)) << table;
      }
    }
}

// A client already holding data up to a day gets only the trading days after it.
TEST(SampleSync, AClientsLastDatesLeaveOnlyTheNewerDays) {
  ClientDates dates{20261211, std::vector<std::optional<std::int32_t>>(sample_tables().size(), 20261211)};
  const auto reply = nlohmann::json::parse(sync_reply(ending("2026-12-15"), dates));
  std::vector<std::string> days;
  for (const auto& row : reply["data"]["lhb"]) days.push_back(row["stime"]);
  EXPECT_THAT(days, ElementsAre("2026-12-14", "2026-12-14", "2026-12-14", "2026-12-15", "2026-12-15", "2026-12-15"));
  for (const auto& table : sample_tables()) {
    std::vector<std::string> sequence_days;
    for (const auto& row : reply["data"]["sequences"][table]) sequence_days.push_back(row["day"]);
    // 5 securities over the 2 newer days give 10 rows per table.
    EXPECT_EQ(sequence_days.size(), 5u * 2) << table;
    EXPECT_THAT(sequence_days, Each(::testing::AnyOf(Eq("2026-12-14"), Eq("2026-12-15")))) << table;
  }
}

// trading_days gives the sample's days as yyyymmdd numbers, the last one at or before the end and
// closed days skipped.
TEST(SampleSync, TheDaysAreTheTrayHostsTradingDays) {
  struct Case {
    const char* end;
    std::vector<std::int32_t> days;
  };
  const Case cases[] = {
      {"2026-10-09", {20260929, 20260930, 20261008, 20261009}},  // across the October closing
      {"2026-12-13", {20261208, 20261209, 20261210, 20261211}},  // a Sunday: ends on the Friday before
      {"2027-01-04", {20261230, 20261231, 20270101, 20270104}},  // New Year's Day is open in 2027
  };
  for (const auto& c : cases) EXPECT_EQ(trading_days(ending(c.end)), c.days) << c.end;
}

// Unless a day is pinned, the newest day follows the local clock: the 18:02 case already expects
// that same day, so the time is judged a few minutes later than the given one.
TEST(SampleSync, TheNewestDayIsTheOneTheTrayHostAsksForAFewMinutesAhead) {
  struct Case {
    const char* what;
    std::optional<std::string> pinned;
    platform::LocalDateTime now;
    const char* newest;
  };
  const Case cases[] = {
      {"a trading day before 18:05", std::nullopt, at(2026, 12, 14, 9, 30), "2026-12-11"},
      {"a trading day just before 18:05, checked after it", std::nullopt, at(2026, 12, 14, 18, 2), "2026-12-14"},
      {"a trading day after 18:05", std::nullopt, at(2026, 12, 14, 18, 30), "2026-12-14"},
      {"the next morning", std::nullopt, at(2026, 12, 15, 0, 10), "2026-12-14"},
      {"a weekend", std::nullopt, at(2026, 12, 19, 20, 0), "2026-12-18"},
      {"a closed day of 2026", std::nullopt, at(2026, 10, 5, 20, 0), "2026-09-30"},
      {"a day in 2027", std::nullopt, at(2027, 3, 10, 19, 0), "2027-03-10"},
      {"pinned", "2026-12-11", at(2027, 3, 10, 19, 0), "2026-12-11"},
  };
  for (const auto& c : cases) EXPECT_EQ(newest_day(c.pinned, c.now), c.newest) << c.what;
}

}  // namespace
}  // namespace dataserver

namespace dataserver {
namespace {

// The request read whole into a tree, as the server once did: what the request reader must give.
std::optional<ClientDates> read_as_tree(std::string_view body) {
  // Same date rule as the reader under test: dashes are dropped wherever they stand, any other
  // non-digit rejects, and exactly 8 digits must remain; "2025-0-1-02" gives 20250102, while
  // "2025010" and "202501021" give none.
  const auto day_number = [](const nlohmann::json& state) -> std::optional<std::int32_t> {
    if (!state.is_object()) return std::nullopt;
    const auto date = state.find("last_date");
    if (date == state.end() || !date->is_string()) return std::nullopt;
    std::string digits;
    for (const char c : date->get<std::string>()) {
      if (c == '-') continue;
      if (c < '0' || c > '9' || digits.size() >= 8) return std::nullopt;
      digits += c;
    }
    if (digits.size() != 8) return std::nullopt;
    return std::stoi(digits);
  };
  // Parsing without exceptions: a malformed or truncated body yields a discarded value, which is
  // not an object and so gives none below.
  const auto request = nlohmann::json::parse(body, nullptr, false);
  // contains is checked before the const operator[], which must not be used on a missing name.
  if (!request.is_object() || !request.contains("resources") || !request["resources"].is_object()) return std::nullopt;
  const auto& resources = request["resources"];
  ClientDates dates;
  if (resources.contains("lhb")) dates.lhb = day_number(resources["lhb"]);
  // A missing "sequences" reads as an empty object; one that is present but not an object leaves
  // every table without a date.
  const auto sequences = resources.value("sequences", nlohmann::json::object());
  for (const auto& table : sample_tables())
    dates.sequences.push_back(sequences.is_object() && sequences.contains(table) ? day_number(sequences[table])
                                                                                 : std::nullopt);
  return dates;
}

// Puts the result in text so a mismatch prints readably: "-" for a missing date, "none" for a
// rejected request.
std::string shown(const std::optional<ClientDates>& dates) {
  if (!dates) return "none";
  std::string out = "lhb " + (dates->lhb ? std::to_string(*dates->lhb) : "-") + " tables";
  for (const auto& day : dates->sequences) out += " " + (day ? std::to_string(*day) : "-");
  return out;
}

// Hand-picked bodies: repeated names, dates of the wrong type or at the wrong depth, wrong digit
// counts, a non-object top, truncation, trailing text, an embedded NUL, an out-of-range number and
// an empty body.
TEST(SyncRequest, ReadsWhatTheWholeTreeHolds) {
  const std::string cases[] = {
      R"({"machine_code":"m","resources":{"lhb":{"last_date":"20250102"},"sequences":{"signals_user_7402":{"last_date":"2025-01-03"},"signals_user_7411":{"last_date":null}}}})",
      R"({"resources":{"lhb":{"last_date":"2025-01-02","last_date":7},"lhb":{"last_date":"20250105"}}})",
      R"({"resources":{"lhb":{"last_date":"20250102"}},"resources":{"sequences":{"signals_user_7403":{"last_date":"20250104"}}}})",
      R"({"resources":{"sequences":{"signals_user_7403":{"last_date":"20250104"}},"sequences":[1]}})",
      R"({"resources":{"sequences":{"signals_user_7403":{"last_date":"20250104"}},"sequences":{}}})",
      R"({"resources":{"sequences":null,"lhb":[{"last_date":"20250102"}]}})",
      R"({"resources":{"lhb":{"x":{"last_date":"20250101"},"last_date":"2025010"}}})",
      R"({"resources":{"lhb":{"last_date":["20250101"]},"sequences":{"signals_user_7404":{"a":[[[{"last_date":"1"}]]],"last_date":"2025-0-1-02"}}}})",
      R"({"resources":{"lhb":{"last_date":"202501021"}}})",
      R"({"resources":1})",
      R"({"resources":{},"resources":[]})",
      R"([{"resources":{}}])",
      R"({"resources":{})",
      R"({"resources":{}} x)",
      std::string(R"({"resources":{"lhb":{"last_date":"20250102"}}})") + std::string(1, '\0') + "garbage",
      R"({"resources":{"lhb":{"last_date":"2025\u002d01-02"}},"big":1e400})",
      "",
  };
  for (const std::string& body : cases) EXPECT_EQ(shown(read_sync_request(body)), shown(read_as_tree(body))) << body;
}

// Random requests of the names and values that matter, some cut short.
TEST(SyncRequest, RandomRequestsReadAsTheWholeTree) {
  // A fixed seed, so a failing body comes back on every run.
  std::mt19937 random(20260311);
  // Names by level, so that dates sit where the server looks often enough.
  const std::vector<std::string> names[] = {{"resources", "x"},
                                            {"lhb", "sequences", "x", "lhb"},
                                            {"last_date", "last_date", "signals_user_7402", "signals_user_7411", "x"},
                                            {"last_date", "last_date", "x", "resources"}};
  const std::string scalars[] = {R"("20250102")", R"("2025-01-03")", R"("20250104")", R"("2025-1-3")", "20250102", "null"};
  std::function<std::string(std::size_t)> value = [&](std::size_t depth) -> std::string {
    // Past depth 3 only scalars are made; at depth 3 picks 0–4 give 2 in 5 scalars, 1 array and 2
    // objects; above it 2 in 6 scalars, 1 array and 3 objects.
    const auto pick = random() % (depth > 3 ? 2 : depth == 3 ? 5 : 6);
    if (pick < 2) return scalars[random() % std::size(scalars)];
    const bool array = pick == 2;
    std::string out = array ? "[" : "{";
    // Objects get 1 to 4 members, arrays 0 to 3 elements.
    for (auto n = random() % 4 + (array ? 0 : 1); n > 0; --n) {
      if (out.size() > 1) out += ",";
      const auto& level = names[std::min<std::size_t>(depth, 3)];
      if (!array) out += "\"" + level[random() % level.size()] + "\":";
      out += value(depth + 1);
    }
    return out + (array ? "]" : "}");
  };
  int lhb_dates = 0, table_dates = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string body = R"({"resources":)" + value(1) + "}";
    // Every third round the whole body is random, so the top value may not be an object or hold
    // "resources".
    if (round % 3 == 0) body = value(0);
    // Every seventh round the body is cut at a random length, down to empty.
    if (round % 7 == 0) body.resize(random() % (body.size() + 1));
    const auto expected = read_as_tree(body);
    // Counts rounds where the tree reader found a date, so the comparison is not passing on empty
    // results alone.
    lhb_dates += expected && expected->lhb;
    table_dates += expected && std::any_of(expected->sequences.begin(), expected->sequences.end(),
                                           [](const auto& day) { return day.has_value(); });
    // Stops at the first disagreement and prints the body that caused it.
    ASSERT_EQ(shown(read_sync_request(body)), shown(expected)) << body;
  }
  // Dates are found often enough to mean something.
  EXPECT_GT(lhb_dates, 200);
  EXPECT_GT(table_dates, 100);
}

}  // namespace
}  // namespace dataserver
