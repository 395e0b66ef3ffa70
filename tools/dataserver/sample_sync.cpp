/*
 * Generates the deterministic sample data for POST /sync_bulk and writes it as JSON text by hand.
 * Each value comes from hash over small integers such as the table, the security's position and
 * the day, so rerunning with the same inputs always yields the same bytes. trading_days and
 * security_codes fix the days and codes. list_rows_of_day produces one day's list rows, and
 * append_sequence_value produces one sequence value. sync_reply joins them, leaving out whatever
 * is not newer than the dates the client posted.
 */
#include "sample_sync.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calendar/trading_calendar.h"

namespace dataserver {
namespace {

// Scrambles the bits so that nearby inputs give unrelated outputs. hash chains three inputs
// through it, so every result depends on all three.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t hash(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return mix(mix(mix(a) ^ b) ^ c); }

constexpr const char* kNames[] = {"浦发银行", "平安银行", "万科Ａ",   "贵州茅台", "宁德时代", "东方财富", "中信证券",
                                  "比亚迪",   "格力电器", "招商银行", "紫金矿业", "中国平安", "三六零",   "科大讯飞",
                                  "中际旭创", "寒武纪",   "赛力斯",   "工业富联", "海光信息", "天孚通信"};
constexpr const char* kReasons[] = {"日涨幅偏离值达到7%的前5只证券",
                                    "日跌幅偏离值达到7%的前5只证券",
                                    "日换手率达到20%的前5只证券",
                                    "日价格振幅达到15%的前5只证券",
                                    "连续三个交易日内涨幅偏离值累计达到20%的证券",
                                    "有价格涨跌幅限制的日收盘价格涨幅达到15%的前5只证券"};
constexpr const char* kSeats[] = {"中信证券股份有限公司上海溧阳路证券营业部",
                                  "华鑫证券有限责任公司上海分公司",
                                  "国泰君安证券股份有限公司南京太平南路证券营业部",
                                  "中国银河证券股份有限公司绍兴证券营业部",
                                  "东方财富证券股份有限公司拉萨团结路第二证券营业部",
                                  "东方财富证券股份有限公司拉萨东环路第二证券营业部",
                                  "机构专用",
                                  "深股通专用",
                                  "沪股通专用",
                                  "华泰证券股份有限公司深圳益田路荣超商务中心证券营业部",
                                  "招商证券股份有限公司深圳蛇口工业七路证券营业部",
                                  "财通证券股份有限公司杭州上塘路证券营业部",
                                  "光大证券股份有限公司宁波解放南路证券营业部",
                                  "甬兴证券有限公司青岛同安路证券营业部",
                                  "国盛证券有限责任公司宁波桑田路证券营业部",
                                  "开源证券股份有限公司西安西大街证券营业部"};

constexpr const char* kPrefixes[] = {"000", "002", "300", "600", "601", "603", "688"};

// An amount in yuan with two decimals, as JSON number text.
std::string amount(std::uint64_t h) {
  // Taking h modulo 3e10 cents keeps amounts below 300,000,000.00 yuan; for example, 12345 cents
  // prints as "123.45".
  const std::uint64_t cents = h % 30000000000ULL;
  return fmt::format("{}.{:02d}", cents / 100, cents % 100);
}

}  // namespace

// Built once on first use. Positions 0 to 9 are the table indexes that append_sequence_value and
// ClientDates::sequences use.
const std::vector<std::string>& sample_tables() {
  static const std::vector<std::string> tables = [] {
    std::vector<std::string> names;
    for (int code = 7402; code <= 7411; ++code) names.push_back(fmt::format("signals_user_{}", code));
    return names;
  }();
  return tables;
}

std::string dashed(std::int32_t day) {
  // For example, 20240315 becomes "2024-03-15".
  return fmt::format("{:04d}-{:02d}-{:02d}", day / 10000, day / 100 % 100, day % 100);
}

std::string newest_day(const std::optional<std::string>& pinned, const platform::LocalDateTime& now) {
  // A pinned date is used exactly as given; without one, the day follows from now and the
  // look-ahead.
  return pinned ? *pinned : ostrel::target_data_date_ahead(now, kNewestDayLookAhead);
}

std::vector<std::int32_t> trading_days(const SyncSample& sample) {
  // end_date must be in YYYY-MM-DD form. The loop walks back one civil day at a time from there,
  // keeping trading days until sample.days are found, and the result is reversed to oldest first.
  // If days is 0 or less, the result is empty.
  std::int64_t day = platform::days_from_civil(std::stoi(sample.end_date.substr(0, 4)),
                                               std::stoi(sample.end_date.substr(5, 2)),
                                               std::stoi(sample.end_date.substr(8, 2)));
  std::vector<std::int32_t> found;
  for (; static_cast<int>(found.size()) < sample.days; --day) {
    const platform::LocalDateTime d = platform::civil_from_days(day);
    if (ostrel::is_trading_day(d.year, d.month, d.day)) found.push_back(d.year * 10000 + d.month * 100 + d.day);
  }
  return {found.rbegin(), found.rend()};
}

std::vector<std::string> security_codes(const SyncSample& sample) {
  std::vector<std::string> codes;
  // The prefix cycles through all seven, and the number rises once per seven securities: i=0 gives
  // "000001", i=7 gives "000002", i=9 gives "002002". After sorting, a security's index means its
  // position in ascending order.
  for (int i = 0; i < sample.securities; ++i) codes.push_back(fmt::format("{}{:03d}", kPrefixes[i % 7], 1 + i / 7));
  std::sort(codes.begin(), codes.end());
  return codes;
}

void append_sequence_value(std::string& out, std::size_t table, std::size_t security, std::int32_t day) {
  const std::uint64_t h = hash(table, security, static_cast<std::uint64_t>(day));
  char buffer[24];
  // Table 9 yields '1' when h is divisible by 7, which happens about once in seven values. Tables
  // 3 to 8 yield counts from 0 to 10. Tables 0 to 2 yield an integer part from -1000 to 999
  // followed by two more digits.
  if (table == 9) {  // the listing-day mark
    out += h % 7 == 0 ? '1' : '0';
  } else if (table >= 3) {  // seat counts
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, h % 11).ptr);
  } else {  // net amounts, in 10k yuan, two decimals
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(h % 2000) - 1000).ptr);
    // This takes a different slice of h than the integer part and always prints two digits, so 5
    // becomes ".05".
    const auto cents = static_cast<char>(h / 7 % 100);
    out += '.';
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
  }
}

std::string sequence_value(std::size_t table, std::size_t security, std::int32_t day) {
  std::string out;
  append_sequence_value(out, table, security, day);
  return out;
}

void list_rows_of_day(const SyncSample& sample, std::int32_t day,
                      const std::function<void(const std::vector<std::pair<std::string, std::string>>&)>& row) {
  const auto codes = security_codes(sample);
  std::vector<std::pair<std::string, std::string>> members;
  // The !codes.empty() test guards the modulo by codes.size(); with zero securities, a day has no
  // rows.
  for (int k = 0; k < sample.list_rows_per_day && !codes.empty(); ++k) {
    // Seeded by the date itself: the row with this id is the same whichever day the sample ends.
    const std::uint64_t h = hash(static_cast<std::uint64_t>(day), static_cast<std::uint64_t>(k), 17);
    const std::size_t security = h % codes.size();
    members.clear();
    // The id is day * 1000 + k, so day 20240315 with k=2 gives 20240315002. Ids stay distinct
    // while list_rows_per_day is at most 1000.
    members.emplace_back("id", std::to_string(static_cast<std::int64_t>(day) * 1000 + k));
    members.emplace_back("scode", '"' + codes[security] + '"');
    // The name is picked by the security's index modulo the 20 names, so several codes share a
    // name.
    members.emplace_back("sname", fmt::format("\"{}\"", kNames[security % std::size(kNames)]));
    members.emplace_back("stime", '"' + dashed(day) + '"');
    members.emplace_back("sreason", fmt::format("\"{}\"", kReasons[h % std::size(kReasons)]));
    for (const char side : {'b', 's'})
      for (int seat = 1; seat <= 5; ++seat) {
        // Every seat on each side gets its own hash s, so all ten seats of a row differ in name
        // and amounts.
        const std::uint64_t s = hash(h, static_cast<std::uint64_t>(side), static_cast<std::uint64_t>(seat));
        members.emplace_back(fmt::format("{}{}name", side, seat), fmt::format("\"{}\"", kSeats[s % std::size(kSeats)]));
        const std::string big = amount(s), small = amount((s >> 20) % 100000000);
        // On buying seats, buy takes the large amount and sell takes a smaller one below
        // 1,000,000.00. On selling seats, buy is "0.0" and sell takes the large amount.
        members.emplace_back(fmt::format("{}{}buy", side, seat), side == 'b' ? big : "0.0");
        members.emplace_back(fmt::format("{}{}sell", side, seat), side == 's' ? big : small);
      }
    row(members);
  }
}

std::string sync_reply(const SyncSample& sample, const ClientDates& dates) {
  const auto days = trading_days(sample);
  const auto codes = security_codes(sample);
  std::string out;
  auto it = std::back_inserter(out);
  out += R"({"status":"ok","data":{"lhb":[)";
  bool first = true;
  for (std::size_t d = 0; d < days.size(); ++d) {
    // With no lhb date, every day is sent; a day equal to the client's date is skipped.
    if (dates.lhb && days[d] <= *dates.lhb) continue;
    list_rows_of_day(sample, days[d], [&](const auto& members) {
      out += first ? "{" : ",{";
      first = false;
      for (std::size_t i = 0; i < members.size(); ++i)
        fmt::format_to(it, "{}\"{}\":{}", i ? "," : "", members[i].first, members[i].second);
      out += '}';
    });
  }
  out += R"(],"sequences":{)";
  const auto& tables = sample_tables();
  std::vector<std::string> day_parts;
  // The text following each day is formatted once here rather than once for every row.
  for (const auto day : days) day_parts.push_back(dashed(day) + R"(","arg":)");
  // A table's securities: the sample's, then its extra ones, each as its JSON string.
  std::vector<std::vector<std::string>> table_codes(tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t) {
    for (const auto& code : codes) table_codes[t].push_back('"' + code + '"');
    for (const auto& [table, code] : sample.extra_securities)
      if (table == tables[t]) table_codes[t].push_back(nlohmann::json(code).dump());
  }
  std::size_t rows = 0;
  for (std::size_t t = 0; t < tables.size(); ++t)
    for (const auto day : days) rows += !dates.sequences[t] || day > *dates.sequences[t] ? table_codes[t].size() : 0;
  // The count of rows to send, at about 64 bytes each, sizes the buffer ahead so the loop below
  // rarely reallocates.
  out.reserve(out.size() + rows * 64);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const auto newer = [&](std::size_t d) { return !dates.sequences[t] || days[d] > *dates.sequences[t]; };
    fmt::format_to(it, "{}\"{}\":[", t ? "," : "", tables[t]);
    first = true;
    for (std::size_t s = 0; s < table_codes[t].size(); ++s) {
      // s is the position within table_codes, so an extra security's values come from its position
      // after the sample's codes.
      const std::string code = R"({"security_code":)" + table_codes[t][s] + R"(,"day":")";
      for (std::size_t d = 0; d < days.size(); ++d) {
        if (!newer(d)) continue;
        if (!first) out += ',';
        first = false;
        out += code;
        out += day_parts[d];
        // The value depends only on the table, the position and the day, not on end_date, so a day
        // sent again later carries the same value.
        append_sequence_value(out, t, s, days[d]);
        out += '}';
      }
    }
    out += ']';
  }
  // Closes the sequences object, the data object and the outer object.
  out += "}}}";
  return out;
}

}  // namespace dataserver
