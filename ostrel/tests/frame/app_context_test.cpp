/*
 * Checks what build_app_context declares: the identifier, the two windows in order with their
 * page, title, size and visibility, and the grant set, meaning its exact number of commands, the
 * windows it covers, and which framework commands it allows or refuses. The pages reach commands
 * only through these grants.
 */
#include "frame/app_context.h"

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

  // The exact count pins the whole list: adding or dropping any command fails here even when the
  // spot checks below still pass.
  EXPECT_EQ(ctx.grants.commands.size(), 46u);
  EXPECT_EQ(ctx.grants.windows, (std::set<std::string, std::less<>>{"main", "settings"}));
  for (const char* granted : {"plugin:window|show", "plugin:window|hide", "plugin:window|set_position",
                              "plugin:window|set_size", "plugin:event|listen", "plugin:shell|open",
                              "plugin:tray|set_tooltip", "plugin:window|internal_toggle_maximize"})
    EXPECT_TRUE(ctx.grants.commands.contains(granted)) << granted;
  // Refusing these leaves pages without a way to close, minimise or retitle windows, run programs
  // or create new views; the routing tests expect the "not allowed by ACL" reply for two of them.
  for (const char* refused : {"plugin:window|close", "plugin:window|minimize", "plugin:window|set_title",
                              "plugin:shell|execute", "plugin:opener|open_url", "plugin:webview|create_webview"})
    EXPECT_FALSE(ctx.grants.commands.contains(refused)) << refused;
}

}  // namespace
}  // namespace ostrel
