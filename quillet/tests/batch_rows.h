// Reads a row batch back for a test: every row, its cells joined by "|".
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace quillet::testing {

inline std::vector<std::string> rows_of(const RowBatch& batch) {
  std::vector<std::string> out;
  std::vector<std::string_view> cells(batch.columns().size());
  std::size_t offset = 0;
  for (std::size_t r = 0; r < batch.size(); ++r) {
    offset = batch.read_row(offset, cells);
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "|" : "") + std::string(cells[i]);
    out.push_back(line);
  }
  return out;
}

}  // namespace quillet::testing
