// The loopback server's deterministic sample data for POST /sync_bulk: dragon-tiger list rows
// with realistic seats and reasons, and the ten signal sequences for a number of securities and
// trading days (the tray host's trading days, ending at a given date). A day's rows depend only on
// that day, not on where the sample ends, so a later sample adds days and changes none.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace dataserver {

struct SyncSample {
  int securities = 40;
  int days = 30;
  std::string end_date;  // the newest trading day, YYYY-MM-DD
  int list_rows_per_day = 4;
  // Further securities of single tables, (table, code): their rows follow the table's others. The
  // code is sent as given, so a test can serve one that cannot name a file.
  std::vector<std::pair<std::string, std::string>> extra_securities;
};

// How far ahead the server looks when it picks its newest day: a client that asks a little before
// 18:05 on a trading day is checked by the tray host a little after it, when that day is wanted.
inline constexpr std::chrono::minutes kNewestDayLookAhead{5};

// The newest day to serve at local time `now`: `pinned` when given, else the day the tray host's
// data check asks for kNewestDayLookAhead later (its trading calendar and 18:05 rule).
std::string newest_day(const std::optional<std::string>& pinned, const platform::LocalDateTime& now);

// The ten sequence tables, in the order the server writes them.
const std::vector<std::string>& sample_tables();

// The trading days of the sample as YYYYMMDD numbers, oldest first.
std::vector<std::int32_t> trading_days(const SyncSample& sample);

// The securities' codes, ascending.
std::vector<std::string> security_codes(const SyncSample& sample);

// One sequence row's value as JSON number text.
std::string sequence_value(std::size_t table, std::size_t security, std::int32_t day);

// The list rows of one day as JSON objects, each member name followed by its JSON value.
void list_rows_of_day(const SyncSample& sample, std::int32_t day,
                      const std::function<void(const std::vector<std::pair<std::string, std::string>>&)>& row);

// The newest dates a client sends: "lhb" as YYYYMMDD, sequences as stored ("YYYY-MM-DD").
struct ClientDates {
  std::optional<std::int32_t> lhb;
  std::vector<std::optional<std::int32_t>> sequences;  // by sample_tables() position
};

// Reads the request body; none when it is not a sync request.
std::optional<ClientDates> read_sync_request(std::string_view body);

// The whole reply: everything newer than the client's dates.
std::string sync_reply(const SyncSample& sample, const ClientDates& dates);

// "YYYY-MM-DD" of a YYYYMMDD number.
std::string dashed(std::int32_t day);

}  // namespace dataserver
