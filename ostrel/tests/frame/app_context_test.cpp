#include "frame/app_context.h"

#include "platform/image.h"
#include "frame/program_icon.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(BuildAppContext, DeclaresTheTwoWindowsAndTheirRights) {
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.identifier, "com.velmor.ostrel");
  ASSERT_EQ(ctx.windows.size(), 2u);
  const auto& main = ctx.windows[0];
  const auto& settings = ctx.windows[1];
  EXPECT_EQ(std::tie(main.label, main.page, main.title), std::make_tuple("main", "index.html", "ostrel"));
  EXPECT_EQ(std::tie(main.width, main.height, main.visible), std::make_tuple(800.0, 600.0, false));
  EXPECT_EQ(std::tie(settings.label, settings.page, settings.title),
            std::make_tuple("settings", "settings.html", "Ostrelview v1.20"));
  EXPECT_EQ(std::tie(settings.width, settings.height, settings.visible), std::make_tuple(1100.0, 750.0, true));

  EXPECT_EQ(ctx.grants.commands.size(), 46u);
  EXPECT_EQ(ctx.grants.windows, (std::set<std::string, std::less<>>{"main", "settings"}));
  for (const char* granted : {"plugin:window|show", "plugin:window|hide", "plugin:window|set_position",
                              "plugin:window|set_size", "plugin:event|listen", "plugin:shell|open",
                              "plugin:tray|set_tooltip", "plugin:window|internal_toggle_maximize"})
    EXPECT_TRUE(ctx.grants.commands.contains(granted)) << granted;
  for (const char* refused : {"plugin:window|close", "plugin:window|minimize", "plugin:window|set_title",
                              "plugin:shell|execute", "plugin:opener|open_url", "plugin:webview|create_webview"})
    EXPECT_FALSE(ctx.grants.commands.contains(refused)) << refused;
}

TEST(ProgramIcon, IsARedGlyphOnTransparency) {
  const auto rgba = program_icon_rgba(16);
  ASSERT_EQ(rgba.size(), 1024u);
  int red = 0, clear = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) ++clear;
    if (rgba[i + 3] == 255 && rgba[i] > 200 && rgba[i + 1] < 64) ++red;
  }
  EXPECT_GT(red, 30);
  EXPECT_GT(clear, 60);
  EXPECT_EQ(red + clear, 256);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(ProgramIcon, TheIconFileHoldsTheFourSizesAndItsFirstImageIsTheWindowIcon) {
  const std::string_view ico = program_icon_ico();
  ASSERT_GE(ico.size(), 6u + 4 * 16);
  EXPECT_EQ(ico.substr(0, 6), std::string_view("\0\0\1\0\4\0", 6));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<unsigned char>(ico[6 + 16 * i]), kProgramIconSizes[i]);
  auto first = platform::decode_ico_first_image(ico);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rgba, build_app_context().window_icon_rgba);
}

}  // namespace
}  // namespace ostrel
