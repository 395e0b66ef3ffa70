// The overlay window: placement, one registration and one window across shows, the record list
// replaced whole, creation failing and retried, the window procedure's branches.
#include "overlay_fixture.h"

namespace ostrel {
namespace {

using namespace overlay_testing;

// Builds a one-record list with only sname set, so tests tell lists apart by that name.
std::vector<LhbRecord> records_named(std::string name) {
  LhbRecord r;
  r.sname = std::move(name);
  return {r};
}

TEST(OverlayPlacement, InsideTheBottomOrBelowTheTarget) {
  struct Case {
    std::string name;
    std::optional<desk::Rect> target;
    OverlayMode mode;
    desk::Rect expected;
  };
  // The panel is 650 by 320 and starts 6 right of the target's left: mode 2 puts its bottom on the
  // target's bottom (700 - 320 = 380), modes 0, 1 and 3 put its top there (700 + 320 = 1020); an
  // unreadable rectangle places as if the target were at the origin.
  const Case cases[] = {
      {"analysis chart: inside the bottom", desk::Rect{100, 200, 900, 700}, 2, {106, 380, 756, 700}},
      {"history dialog: below", desk::Rect{100, 200, 900, 700}, 1, {106, 700, 756, 1020}},
      {"mode 0 as mode 1", desk::Rect{100, 200, 900, 700}, 0, {106, 700, 756, 1020}},
      {"mode 3 as mode 1", desk::Rect{100, 200, 900, 700}, 3, {106, 700, 756, 1020}},
      {"negative coordinates", desk::Rect{-50, -40, 300, 100}, 2, {-44, -220, 606, 100}},
      {"unreadable rectangle, mode 1", std::nullopt, 1, {6, 0, 656, 320}},
      {"unreadable rectangle, mode 2", std::nullopt, 2, {6, -320, 656, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_placement(c.target, c.mode), c.expected) << c.name;
}

class OverlayWindow : public ::testing::Test {
 protected:
  OverlayWindowState state;
  testsupport::FakeWindowSystem windows;
  testsupport::FakeOverlaySurface surface;
  desk::WindowId target = windows.add({.class_name = "TdxW_MainFrame_Class", .rect = kChartRect}).id;
};

TEST_F(OverlayWindow, TheFirstShowRegistersCreatesHidesAndPlaces) {
  show_overlay(state, windows, surface, target, records_named("甲"), 2);
  // The order is checked: created at the origin, hidden, given alpha 240, and only then moved onto
  // the target; the 1 in later calls is the handle stored in state.overlay_window.
  const std::vector<std::string> expected = {
      "register OrvikUnifiedOverlayClass",
      "create OrvikUnifiedOverlayClass 'LHB Overlay' 0,0 650x320",
      "font 微软雅黑 13 400",
      "hide 1",
      "update 1",
      "alpha 1 240",
      "position 1 106,380 650x320",
      "invalidate 1",
  };
  EXPECT_EQ(surface.calls, expected);
  EXPECT_EQ(state.overlay_window, 1u);
  EXPECT_EQ(state.overlay_font, 1u);
  EXPECT_TRUE(state.class_registered);
  EXPECT_FALSE(surface.find(1)->visible);  // only the watch loop shows it
}

TEST_F(OverlayWindow, LaterShowsReplaceTheListAndMoveTheSameWindow) {
  show_overlay(state, windows, surface, target, records_named("甲"), 2);
  // Cleared so only the second show is compared: no register, create or font again, just a move
  // below the target for mode 1.
  surface.calls.clear();
  auto two = records_named("乙");
  // Two records, so equality with the stored list shows the first list was replaced, not appended
  // to.
  two.push_back(two.front());
  show_overlay(state, windows, surface, target, two, 1);
  EXPECT_EQ(surface.calls, (std::vector<std::string>{"position 1 106,700 650x320", "invalidate 1"}));
  ASSERT_TRUE(state.records);
  EXPECT_EQ(*state.records, two);
}

TEST_F(OverlayWindow, AFailedCreationDropsTheRecordsAndIsRetriedWithoutRegistering) {
  // Only the first create fails; the second show's create succeeds.
  surface.creations_to_fail = 1;
  show_overlay(state, windows, surface, target, records_named("甲"), 2);
  EXPECT_EQ(state.overlay_window, 0u);
  EXPECT_FALSE(state.records);
  EXPECT_EQ(surface.calls.size(), 2u);  // register and the failed create: nothing placed
  show_overlay(state, windows, surface, target, records_named("乙"), 2);
  EXPECT_NE(state.overlay_window, 0u);
  EXPECT_EQ(surface.count_calls("register"), 1);
  EXPECT_EQ(surface.count_calls("create"), 2);
  EXPECT_EQ(state.records->front().sname, "乙");
}

TEST_F(OverlayWindow, AFailedRegistrationIsNeverRetried) {
  surface.registration_fails = true;
  for (int i = 0; i < 3; ++i) show_overlay(state, windows, surface, target, records_named("甲"), 2);
  // Registration is attempted once over three shows while create is still tried at each, and no
  // window results.
  EXPECT_EQ(surface.count_calls("register"), 1);
  EXPECT_EQ(surface.count_calls("create"), 3);
  EXPECT_EQ(state.overlay_window, 0u);
}

TEST_F(OverlayWindow, AnUnreadableTargetPlacesAtTheOrigin) {
  // 4242 was never added to the fake window system, so its rectangle is unreadable and mode 2
  // gives the origin placement from the table above.
  show_overlay(state, windows, surface, /*gone*/ 4242, records_named("甲"), 2);
  EXPECT_EQ(surface.find(state.overlay_window)->rect, (desk::Rect{6, -320, 656, 0}));
}

TEST_F(OverlayWindow, ProcedureBranches) {
  // create makes the font once; destroy deletes it and forgets the window; paint draws the list.
  overlay_window_proc(state, surface, 7, {desk::OverlayMessageKind::create});
  // A second create message must reuse the font made by the first.
  overlay_window_proc(state, surface, 7, {desk::OverlayMessageKind::create});
  EXPECT_EQ(surface.count_calls("font"), 1);
  state.overlay_window = 7;
  state.records = std::make_unique<std::vector<LhbRecord>>(records_named("甲"));

  // Sized like the panel; the check asks only for more than two drawing operations, not their
  // content.
  testsupport::RecordingCanvas canvas(650, 320);
  overlay_window_proc(state, surface, 7, {desk::OverlayMessageKind::paint, &canvas});
  EXPECT_GT(canvas.ops.size(), 2u);

  overlay_window_proc(state, surface, 7, {desk::OverlayMessageKind::destroy});
  EXPECT_EQ(surface.calls.back(), "delete_font 1");
  EXPECT_EQ(state.overlay_font, 0u);
  EXPECT_EQ(state.overlay_window, 0u);
  EXPECT_FALSE(state.records);
}

}  // namespace
}  // namespace ostrel
