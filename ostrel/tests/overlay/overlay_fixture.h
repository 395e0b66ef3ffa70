// A pass-by-pass harness for the overlay: the in-memory desktop, the switches, and lookups in a
// list database written at test time by the client's own store.
#pragma once
#include <gtest/gtest.h>

#include "records/database_test_helpers.h"
#include "fake_desktop.h"
#include "overlay/overlay_watch.h"
#include "overlay/overlay_window.h"
#include "test_support.h"

namespace ostrel::overlay_testing {

namespace desk = platform::desktop;
using nlohmann::json;

// Every title built by history_title ends with this marker.
inline constexpr char kHistoryMarker[] = "PageUp/Down:前后日 空格键:操作";
// Each window that front() adds gets this rectangle.
inline const desk::Rect kChartRect{100, 200, 900, 700};

// Amounts are written as strings: seat n buys n × 12345678 and sells n × 1000, so seat 3 gives
// b3buy "37037034" and b3sell "3000", on both sides.
inline json list_row(int id, std::string scode, std::string sname, std::string stime, std::string sreason) {
  json row = {{"id", std::to_string(id)}, {"scode", scode}, {"sname", sname}, {"stime", stime}, {"sreason", sreason}};
  for (const char side : {'b', 's'})
    for (int seat = 1; seat <= 5; ++seat) {
      row[fmt::format("{}{}name", side, seat)] = fmt::format("{}席位{}", side == 'b' ? "买" : "卖", seat);
      row[fmt::format("{}{}buy", side, seat)] = std::to_string(seat * 12345678);
      row[fmt::format("{}{}sell", side, seat)] = std::to_string(seat * 1000);
    }
  return row;
}

// 示例股份 (600001) on two days, 另一股份 (000002) on one.
inline std::vector<json> sample_rows() {
  // Code 600001 has two rows (2024-03-04 and 2024-03-05), so a lookup of it finds two records;
  // 000002 has one.
  return {list_row(1, "600001", "示例股份", "2024-03-04", "日涨幅偏离值达7%的证券"),
          list_row(2, "600001", "示例股份", "2024-03-05", "连续三个交易日内涨幅偏离值累计达20%"),
          list_row(3, "000002", "另一股份", "2024-03-05", "日跌幅偏离值达7%的证券")};
}

// For example, ("600001", "2024-03-04") gives "历史分时图 600001 2024-03-04 " followed by the marker.
inline std::string history_title(std::string_view code_part, std::string_view date) {
  return fmt::format("历史分时图 {} {} {}", code_part, date, kHistoryMarker);
}

class OverlayPasses : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::filesystem::path db = dir / "client_lhb.db";
  // A test may set this to a failure before a pass; the lookup reads it again on each call.
  platform::Result<std::string> machine_code = std::string(db_testing::kCode);
  int lookups = 0;  // each lookup asks for the database's path once
  // Members are built in declaration order, and watch, declared last, holds references to all of
  // them.
  OverlayLookup lookup{[this] {
                         ++lookups;
                         return db.string();
                       },
                       [this] { return machine_code; }};
  OverlayFlagsState switches;
  OverlayWindowState state;
  testsupport::FakeWindowSystem windows;
  testsupport::FakeOverlaySurface surface;
  OverlayWatch watch{state, windows, surface, lookup, switches};

  // Each test gets a fresh database in its own temporary folder.
  void SetUp() override { db_testing::write_rows(db, sample_rows()); }

  void pass() { overlay_pass(watch); }

  // A top-level window brought to the front.
  desk::WindowId front(std::string class_name, std::string title, bool visible = true) {
    auto& w = windows.add(
        {.class_name = std::move(class_name), .title = std::move(title), .visible = visible, .rect = kChartRect});
    // The next pass sees this new window as the one in front.
    windows.foreground = w.id;
    return w.id;
  }

  // False when no overlay window exists on the surface yet.
  bool overlay_visible() {
    auto* w = surface.find(state.overlay_window);
    return w && w->visible;
  }
  desk::Rect overlay_rect() {
    auto* w = surface.find(state.overlay_window);
    return w ? w->rect : desk::Rect{};
  }
  // Empty when the lookup produced no records or an empty list.
  std::string shown_name() { return state.records && !state.records->empty() ? state.records->front().sname : ""; }
};

}  // namespace ostrel::overlay_testing
