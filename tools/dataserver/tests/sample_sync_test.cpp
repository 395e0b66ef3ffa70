// The sample data as the end of the sample moves from day to day, and the day the server picks.
#include "sample_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

namespace dataserver {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;

platform::LocalDateTime at(int y, int mo, int d, int h, int mi) {
  platform::LocalDateTime t = platform::civil_from_days(platform::days_from_civil(y, mo, d));
  t.hour = h, t.minute = mi;
  return t;
}

SyncSample ending(const std::string& end_date) {
  SyncSample sample;
  sample.securities = 5;
  sample.days = 4;
  sample.list_rows_per_day = 3;
  sample.end_date = end_date;
  return sample;
}

ClientDates none() { return ClientDates{std::nullopt, std::vector<std::optional<std::int32_t>>(sample_tables().size())}; }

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

TEST(SampleSync, AClientsLastDatesLeaveOnlyTheNewerDays) {
  ClientDates dates{20261211, std::vector<std::optional<std::int32_t>>(sample_tables().size(), 20261211)};
  const auto reply = nlohmann::json::parse(sync_reply(ending("2026-12-15"), dates));
  std::vector<std::string> days;
  for (const auto& row : reply["data"]["lhb"]) days.push_back(row["stime"]);
  EXPECT_THAT(days, ElementsAre("2026-12-14", "2026-12-14", "2026-12-14", "2026-12-15", "2026-12-15", "2026-12-15"));
  for (const auto& table : sample_tables()) {
    std::vector<std::string> sequence_days;
    for (const auto& row : reply["data"]["sequences"][table]) sequence_days.push_back(row["day"]);
    EXPECT_EQ(sequence_days.size(), 5u * 2) << table;
    EXPECT_THAT(sequence_days, Each(::testing::AnyOf(Eq("2026-12-14"), Eq("2026-12-15")))) << table;
  }
}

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
