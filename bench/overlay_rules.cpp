// The overlay's text rules at the sizes a window title and a tag file reach. A seat tag lookup
// that finds nothing against 10^2, 10^3 and 10^4 entries; its floor is trying every key in turn
// with std::string_view::find (the lookup reads the name once, so its ratio falls as keys grow). parse_chart_title on titles
// of 511 UTF-16 units, the longest the window system hands over; its floor is one
// std::string_view::find of a word over the same title.
//
// Subject and floor alternate over the rounds; the ratios are printed as min/median/max.
//
// Usage: bench_overlay_rules [rounds per figure = 7]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "rounds.h"

#include "overlay/seat_tags.h"
#include "overlay/title_rules.h"

using Clock = std::chrono::steady_clock;
using ostrel::SeatTag;

namespace {

// Keeps the optimiser from dropping a result.
volatile std::size_t g_sink = 0;

// `subject` and `floor` called `subject_calls` and `floor_calls` times in each round, alternating.
template <class S, class F>
bench::Rounds rounds_of(std::size_t runs, std::size_t subject_calls, S&& subject, std::size_t floor_calls, F&& floor) {
  return bench::interleaved(
             runs, [&] { for (std::size_t i = 0; i < subject_calls; ++i) subject(); },
             [&] { for (std::size_t i = 0; i < floor_calls; ++i) floor(); })
      .per_call(double(subject_calls), double(floor_calls));
}

std::string micro(double seconds) { return fmt::format("{:10.3f} us", seconds * 1e6); }

// Keys as a tag file holds them: branch names of several lengths, none found in the seat below.
std::vector<SeatTag> tag_entries(std::size_t n) {
  std::vector<SeatTag> table;
  for (std::size_t i = 0; i < n; ++i)
    table.push_back({fmt::format("{}证券{}路营业部", i % 7 ? "某某" : "某某某某", i), fmt::format("游资{}", i)});
  std::stable_sort(table.begin(), table.end(),
                   [](const SeatTag& a, const SeatTag& b) { return a.key.size() > b.key.size(); });
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string seat = "中信证券股份有限公司上海溧阳路证券营业部";

  fmt::print("seat tag lookup, no key found\n");
  for (const std::size_t n : {100u, 1000u, 10000u}) {
    const ostrel::SeatTagTable table(tag_entries(n));
    std::vector<std::string> keys;
    for (const SeatTag& entry : table.entries()) keys.push_back(entry.key);
    const std::size_t repeat = 2'000'000 / n;
    const auto r = rounds_of(
        runs, repeat, [&] { g_sink = g_sink + ostrel::find_seat_tag(table, seat).has_value(); }, repeat,
        [&] {
          std::size_t hits = 0;
          for (const std::string& key : keys) hits += std::string_view(seat).find(key) != std::string_view::npos;
          g_sink = g_sink + hits;
        });
    fmt::print("  {:>6} entries: lookup {}  floor {}  ratio {}\n", n, micro(r.subject_median()),
               micro(r.floor_median()), r.ratios());
  }

  struct Title {
    std::string_view what;
    std::string text;
    std::size_t repeat;
  };
  std::string blanks_then_word(509, ' ');
  std::string crafted = "分时" + std::string(504, ' ') + "\n甲 分时";
  const Title titles[] = {
      {"511 blanks", std::string(511, ' '), 200000},
      {"分时 and 509 blanks", "分时" + blanks_then_word, 200000},
      {"[分析图表-name] and 500 blanks", "[分析图表-示例股份]" + std::string(500, ' '), 2000},
      {"分时, 504 blanks, LF, 甲 分时 (worst)", crafted, 1},
  };
  fmt::print("parse_chart_title on 511-unit titles\n");
  for (const Title& title : titles) {
    const auto r = rounds_of(
        runs, title.repeat, [&] { g_sink = g_sink + ostrel::parse_chart_title(title.text).has_value(); },
        title.repeat * 10, [&] { g_sink = g_sink + std::string_view(title.text).find("分析图表"); });
    fmt::print("  {:<38} parse {}  floor {}  ratio {}\n", title.what, micro(r.subject_median()),
               micro(r.floor_median()), r.ratios());
  }
  return 0;
}
