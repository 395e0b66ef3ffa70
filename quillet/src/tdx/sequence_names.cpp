/*
 * Builds, on each call, a new map from the last four digits of a sequence table's name to the
 * display name the terminal shows.
 */
#include "tdx/sequence_names.h"

namespace quillet {

std::map<std::string, std::string> signal_display_names() {
  return {
      {"7402", "短线交易次日就走席位统计"}, {"7403", "湖里大道"},           {"7404", "大连黄河路"},
      {"7405", "散户买入席位数"},           {"7406", "散户卖出席位数"},     {"7407", "散户3日买席位数"},
      {"7408", "散户3日卖席位数"},          {"7409", "单日买方散户席位数"}, {"7410", "单日卖方散户席位数"},
      {"7411", "上榜日标记1-3-4"},
  };
}

}  // namespace quillet
