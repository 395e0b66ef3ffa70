#include "common/host_services.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ostrel {
namespace {

TEST(HostServices, ApplyingSwitchesMarksTheItemsAndResetForgetsBoth) {
  HostServices host;
  std::vector<std::pair<bool, bool>> marks;
  host.check_items.fill([&](bool on) { marks.emplace_back(true, on); },
                        [&](bool on) { marks.emplace_back(false, on); });
  host.apply_overlay_flags({false, true});
  EXPECT_EQ(host.overlay_flags.load(), (OverlayFlags{false, true}));
  EXPECT_EQ(marks, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));

  host.reset();
  EXPECT_EQ(host.overlay_flags.load(), (OverlayFlags{true, true}));
  marks.clear();
  host.apply_overlay_flags({false, false});
  EXPECT_TRUE(marks.empty());  // no items until set-up fills them again
  // After a reset a new fill takes, where a second fill would keep the first items.
  host.check_items.fill([&](bool on) { marks.emplace_back(true, on); },
                        [&](bool on) { marks.emplace_back(false, on); });
  host.check_items.fill([](bool) { FAIL(); }, [](bool) { FAIL(); });
  host.check_items.mark({true, false});
  EXPECT_EQ(marks, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));
}

}  // namespace
}  // namespace ostrel
