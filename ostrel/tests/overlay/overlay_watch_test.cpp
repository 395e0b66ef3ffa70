// The watch loop's passes: which window in front shows the overlay, with which record and where,
// and which hides it; the short cut on the remembered title; the switches.
#include "overlay_fixture.h"

namespace ostrel {
namespace {

using namespace overlay_testing;

// Describes one pass of RecognitionCase: the front window's class, title and visibility, the
// switch flags, and whether the machine code can be read. It pairs these with the expected outcome
// of that pass.
struct RecognitionCase {
  std::string name;
  std::string class_name;
  std::string title;
  OverlayFlags flags;
  bool visible = true;
  bool in_front = true;
  // When false, the machine code is replaced by a failure before the pass.
  bool machine_code_readable = true;
  // What one pass does, starting with the overlay shown for another chart.
  bool shown = false;
  std::string record;       // sname of the shown record
  std::string stime;        // stime of the shown record
  desk::Rect rect;          // where the overlay stands when shown
  bool remembered = false;  // the title is kept as last_chart_title
  // Lookups counted during the tested pass only; the counter is reset just before it.
  int lookups = 0;
};

// Both rectangles are 650×320, the panel's size. kInside is used for the analysis chart and kBelow
// for the history dialog, whose panel stands lower.
const desk::Rect kInside{106, 380, 756, 700};
const desk::Rect kBelow{106, 700, 756, 1020};
// A history title for a day that has a record, so the dialog cases built on it can show the panel.
const std::string kHistoryOk = history_title("示例股份(600001)", "2024年03月05日");

// Cases where the title is remembered but lookups is 0 (no name, a one-digit month, missing or
// full-width parentheses) are titles that fail to parse and are kept for the short cut. Some cases
// get one lookup yet show nothing: the unlisted stock, two parenthesised parts, full-width digits
// and no machine code. Cases with switches that forbid the window, wrong classes and windows not
// in front forget the title.
const RecognitionCase kCases[] = {
    {"analysis chart of a listed stock",
     "TdxW_MainFrame_Class",
     "通达信 [分析图表-示例股份]",
     {},
     true,
     true,
     true,
     true,
     "示例股份",
     "2024-03-05",
     kInside,
     true,
     1},
    {"analysis chart, name before the word with a space in it",
     "TdxW_MainFrame_Class",
     "示例 股份 分析图表",
     {},
     true,
     true,
     true,
     true,
     "示例股份",
     "2024-03-05",
     kInside,
     true,
     1},
    {"analysis chart of an unlisted stock",
     "TdxW_MainFrame_Class",
     "[分析图表-无此股份]",
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     true,
     1},
    {"analysis chart whose title gives no name",
     "TdxW_MainFrame_Class",
     "分析图表",
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     true,
     0},
    {"analysis switch off",
     "TdxW_MainFrame_Class",
     "[分析图表-示例股份]",
     {false, true},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"main-frame minute chart, minutes on: never handled",
     "TdxW_MainFrame_Class",
     "[分时-示例股份]",
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"main-frame minute chart, minutes off",
     "TdxW_MainFrame_Class",
     "[分时-示例股份]",
     {true, false},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"both words, minutes off: the minute rule first",
     "TdxW_MainFrame_Class",
     "[分析图表-示例股份] 分时",
     {true, false},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"both words, minutes on: the analysis chart",
     "TdxW_MainFrame_Class",
     "[分析图表-示例股份] 分时",
     {},
     true,
     true,
     true,
     true,
     "示例股份",
     "2024-03-05",
     kInside,
     true,
     1},
    {"history dialog", "#32770", kHistoryOk, {}, true, true, true, true, "示例股份", "2024-03-05", kBelow, true, 1},
    {"history dialog, other day",
     "#32770",
     history_title("(600001)", "2024年03月04日"),
     {},
     true,
     true,
     true,
     true,
     "示例股份",
     "2024-03-04",
     kBelow,
     true,
     1},
    {"history dialog, analysis off does not matter",
     "#32770",
     kHistoryOk,
     {false, true},
     true,
     true,
     true,
     true,
     "示例股份",
     "2024-03-05",
     kBelow,
     true,
     1},
    {"history dialog, minutes off", "#32770", kHistoryOk, {true, false}, true, true, true, false, "", "", {}, false, 0},
    {"history dialog with a one-digit month",
     "#32770",
     history_title("(600001)", "2024年3月05日"),
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     true,
     0},
    {"history dialog without parentheses",
     "#32770",
     history_title("600001", "2024年03月05日"),
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     true,
     0},
    {"history dialog, full-width parentheses",
     "#32770",
     history_title("（600001）", "2024年03月05日"),
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     true,
     0},
    {"history dialog, two parenthesised parts",
     "#32770",
     history_title("(600001) (主板)", "2024年03月05日"),
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     true,
     1},
    {"history dialog, full-width digits in the date",
     "#32770",
     history_title("(600001)", "２０２４年０３月０５日"),
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     true,
     1},
    {"dialog without the marker",
     "#32770",
     "历史分时图 (600001) 2024年03月05日",
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"chart title in another class",
     "Notepad",
     "[分析图表-示例股份]",
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"class compared case-sensitively",
     "tdxw_mainframe_class",
     "[分析图表-示例股份]",
     {},
     true,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"invisible chart window",
     "TdxW_MainFrame_Class",
     "[分析图表-示例股份]",
     {},
     false,
     true,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"empty title", "TdxW_MainFrame_Class", "", {}, true, true, true, false, "", "", {}, false, 0},
    {"chart window not in front",
     "TdxW_MainFrame_Class",
     "[分析图表-示例股份]",
     {},
     true,
     false,
     true,
     false,
     "",
     "",
     {},
     false,
     0},
    {"no machine code: the key of \"unknown\" opens nothing",
     "TdxW_MainFrame_Class",
     "[分析图表-示例股份]",
     {},
     true,
     true,
     false,
     false,
     "",
     "",
     {},
     true,
     1},
};

// Each case first shows the panel for "另一股份", so a case that should hide it is seen hiding a
// visible panel, and one that shows it must replace the record.
TEST_F(OverlayPasses, RecognitionRulesInOrder) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OverlayWindowState fresh;
    // Swapping with a fresh value resets the state. The old one is destroyed with fresh at the end
    // of the iteration.
    std::swap(state, fresh);
    windows.windows.clear();
    switches.store({});
    machine_code = std::string(db_testing::kCode);
    // The overlay stands shown for another stock's chart.
    front("TdxW_MainFrame_Class", "[分析图表-另一股份]");
    pass();
    ASSERT_TRUE(overlay_visible());
    ASSERT_EQ(shown_name(), "另一股份");

    const auto window = front(c.class_name, c.title, c.visible);
    // The case's window still exists, but the focus goes to an unrelated window added after it.
    if (!c.in_front) windows.foreground = windows.add({.class_name = "Other", .title = "other"}).id;
    switches.store(c.flags);
    // The pass still counts a lookup for this case, but nothing opens.
    if (!c.machine_code_readable) machine_code = platform::fail("未找到MACHINE_CODE");
    lookups = 0;
    pass();

    EXPECT_EQ(overlay_visible(), c.shown);
    if (c.shown) {
      EXPECT_EQ(shown_name(), c.record);
      EXPECT_EQ(state.records->front().stime, c.stime);
      EXPECT_EQ(overlay_rect(), c.rect);
    }
    EXPECT_EQ(state.chart_found, c.remembered);
    EXPECT_EQ(state.last_chart_title, c.remembered ? c.title : "");
    EXPECT_EQ(lookups, c.lookups);
    (void)window;
  }
}

// While the title stays the same, a pass skips the lookup. The row written for 03-06 stays unseen,
// and the panel is positioned only once.
TEST_F(OverlayPasses, TheSameTitleTakesTheShortCut) {
  front("TdxW_MainFrame_Class", "[分析图表-示例股份]");
  pass();
  ASSERT_TRUE(overlay_visible());
  const auto paints_before = surface.calls.size();
  // New rows while the same chart stays in front are not looked up.
  db_testing::write_rows(db, {list_row(9, "600001", "示例股份", "2024-03-06", "日涨幅偏离值达7%的证券")});
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(overlay_visible());
  EXPECT_EQ(state.records->front().stime, "2024-03-05");
  EXPECT_EQ(surface.count_calls("position"), 1);
  EXPECT_GT(surface.calls.size(), paints_before);  // only dispatches since
  // Another window in front hides it and forgets the title; back in front, a fresh lookup.
  const auto chart = windows.foreground;
  windows.foreground = windows.add({.class_name = "Other", .title = "editor"}).id;
  pass();
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(state.last_chart_title, "");
  // After the title was forgotten, returning to the chart looks up again, and the newer 03-06 row
  // now comes first.
  windows.foreground = chart;
  pass();
  EXPECT_TRUE(overlay_visible());
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(state.records->front().stime, "2024-03-06");
}

// With the database removed the lookup fails, and the failure is kept with the title, so the three
// passes cost one lookup. Since nothing was shown, no window was made. A changed title forces the
// second lookup, which now finds the rows.
TEST_F(OverlayPasses, AFailedLookupIsRememberedUntilTheTitleChanges) {
  std::filesystem::remove(db);
  front("TdxW_MainFrame_Class", "[分析图表-示例股份]");
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(state.overlay_window, 0u);  // never shown, so never made
  EXPECT_EQ(state.last_chart_title, "[分析图表-示例股份]");
  db_testing::write_rows(db, sample_rows());
  windows.find(windows.foreground)->title = "[分析图表-另一股份]";
  pass();
  EXPECT_EQ(lookups, 2);
  EXPECT_TRUE(overlay_visible());
  EXPECT_EQ(shown_name(), "另一股份");
}

// A switch that forbids the window hides the panel and clears the title. Switching back therefore
// looks up again (lookups 2) instead of taking the short cut.
TEST_F(OverlayPasses, SwitchesAreTestedBeforeTheShortCut) {
  front("TdxW_MainFrame_Class", "[分析图表-示例股份]");
  pass();
  ASSERT_TRUE(overlay_visible());
  switches.store({false, true});
  pass();
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(state.last_chart_title, "");
  switches.store({true, true});
  pass();
  EXPECT_TRUE(overlay_visible());
  EXPECT_EQ(lookups, 2);

  const auto dialog = front("#32770", history_title("(600001)", "2024年03月05日"));
  pass();
  EXPECT_EQ(overlay_rect(), (desk::Rect{106, 700, 756, 1020}));
  switches.store({true, false});
  pass();
  EXPECT_FALSE(overlay_visible());
  EXPECT_EQ(state.last_chart_title, "");
  (void)dialog;
}

// Fifty other windows are listed, and the chart is swapped to the head of the list. Only two texts
// are read in the whole pass.
TEST_F(OverlayPasses, OnlyTheWindowInFrontHasItsTextsRead) {
  for (int i = 0; i < 50; ++i) windows.add({.class_name = "Other", .title = fmt::format("window {}", i)});
  front("TdxW_MainFrame_Class", "[分析图表-示例股份]");
  std::swap(windows.windows.front(), windows.windows.back());  // the chart first, in front of the rest
  pass();
  EXPECT_EQ(windows.text_reads, 2);
  EXPECT_TRUE(overlay_visible());
}

// find_chart_window follows the enumeration callback's convention: true continues and false stops.
// It stops only at the chart that is both in front and handled. A window not in front, or in front
// but not a chart, lets the enumeration go on.
TEST_F(OverlayPasses, TheEnumerationStopsAtTheHandledChart) {
  const auto chart = front("TdxW_MainFrame_Class", "[分析图表-示例股份]");
  EXPECT_FALSE(find_chart_window(watch, chart));
  EXPECT_TRUE(state.chart_found);
  const auto other = windows.add({.class_name = "Other", .title = "editor"}).id;
  EXPECT_TRUE(find_chart_window(watch, other));  // not in front
  windows.foreground = other;
  EXPECT_TRUE(find_chart_window(watch, other));  // in front, not a chart
}

// While no chart has been in front, the panel is never created. The passes then make no surface
// call at all, not even a dispatch or a hide.
TEST_F(OverlayPasses, NothingIsPumpedOrHiddenBeforeTheWindowExists) {
  front("Other", "editor");
  for (int i = 0; i < 3; ++i) pass();
  EXPECT_TRUE(surface.calls.empty());
  EXPECT_EQ(state.overlay_window, 0u);
}

// Showing happens in one pass, and the paint arrives as a message dispatched in the following
// pass. A third pass has nothing pending, so it does not paint again.
TEST_F(OverlayPasses, AShownOverlayIsPaintedAtTheNextPass) {
  front("TdxW_MainFrame_Class", "[分析图表-示例股份]");
  pass();
  EXPECT_TRUE(surface.paints.empty());
  pass();
  ASSERT_EQ(surface.paints.size(), 1u);
  pass();
  EXPECT_EQ(surface.paints.size(), 1u);  // nothing new to paint
}

// The pass that receives the destroy clears both the window and its font, deleting the font once.
// The same title takes the short cut and shows nothing. A new title creates a second window and
// font, while the class is registered only once.
TEST_F(OverlayPasses, AnOverlayDestroyedFromOutsideIsMadeAgain) {
  front("TdxW_MainFrame_Class", "[分析图表-示例股份]");
  pass();
  const auto first = state.overlay_window;
  surface.destroy_from_outside(first);
  pass();  // the destroy arrives; the title is still the same, so nothing is shown
  EXPECT_EQ(state.overlay_window, 0u);
  EXPECT_EQ(state.overlay_font, 0u);
  EXPECT_EQ(surface.count_calls("delete_font"), 1);
  windows.find(windows.foreground)->title = "[分析图表-另一股份]";
  pass();
  EXPECT_NE(state.overlay_window, 0u);
  EXPECT_NE(state.overlay_window, first);
  EXPECT_TRUE(overlay_visible());
  EXPECT_EQ(surface.count_calls("register"), 1);
  EXPECT_EQ(surface.count_calls("create"), 2);
  EXPECT_EQ(surface.count_calls("font"), 2);
}

}  // namespace
}  // namespace ostrel
