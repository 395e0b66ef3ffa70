// Writes a list database of many rows with the client's own store, for the tests that run in a
// web engine's process (which must not link the store's library themselves).
//
// Usage: write_list_db <database> <machine code> <rows>; the newest stored day is 2025-12-28.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/database.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: write_list_db <database> <machine code> <rows>\n");
    return 2;
  }
  const std::size_t rows = std::strtoull(argv[3], nullptr, 10);
  constexpr std::size_t kStocks = 400;
  constexpr std::string_view kKey[] = {"id"};
  std::vector<nlohmann::json> batch;
  batch.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    // Days run through the year, so the newest one is among the last rows written.
    const std::size_t day = std::min<std::size_t>(i * 336 / std::max<std::size_t>(rows, 1), 335);
    nlohmann::json row = {{"id", i},
                          {"scode", fmt::format("{:06d}", i % kStocks)},
                          {"sname", fmt::format("股票{}", i % kStocks)},
                          {"stime", fmt::format("2025-{:02d}-{:02d}", 1 + day / 28, 1 + day % 28)},
                          {"sreason", "日涨幅偏离值达到7%的前5只证券"}};
    for (const char side : {'b', 's'})
      for (int seat = 1; seat <= 5; ++seat) {
        row[fmt::format("{}{}name", side, seat)] = "中信证券股份有限公司上海溧阳路证券营业部";
        row[fmt::format("{}{}buy", side, seat)] = 12345678.9 + double(i);
      }
    batch.push_back(std::move(row));
  }
  auto saved = quillet::save_records(argv[1], "data", batch, kKey, argv[2]);
  if (!saved) {
    fmt::print(stderr, "{}\n", saved.error());
    return 1;
  }
  return 0;
}
