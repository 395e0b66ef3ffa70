// The loopback server's deterministic sample data for POST /sync_bulk: dragon-tiger list rows
// with realistic seats and reasons, and the ten signal sequences for a number of securities and
// trading days (weekdays ending at a given date).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dataserver {

struct SyncSample {
  int securities = 40;
  int days = 30;
  std::string end_date = "2026-12-11";  // the newest trading day, YYYY-MM-DD
  int list_rows_per_day = 4;
  // Further securities of single tables, (table, code): their rows follow the table's others. The
  // code is sent as given, so a test can serve one that cannot name a file.
  std::vector<std::pair<std::string, std::string>> extra_securities;
};

// The ten sequence tables, in the order the server writes them.
const std::vector<std::string>& sample_tables();

// The trading days of the sample as YYYYMMDD numbers, oldest first.
std::vector<std::int32_t> trading_days(const SyncSample& sample);

// The securities' codes, ascending.
std::vector<std::string> security_codes(const SyncSample& sample);

// One sequence row's value as JSON number text.
std::string sequence_value(std::size_t table, std::size_t security, std::int32_t day);

// The list rows of one day as JSON objects, each member name followed by its JSON value.
void list_rows_of_day(const SyncSample& sample, std::size_t day_index, std::int32_t day,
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
