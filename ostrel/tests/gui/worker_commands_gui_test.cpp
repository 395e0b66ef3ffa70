// The database commands in the real web engine: while one scans a large table, the window's main
// loop keeps turning. Runs under an X server (xvfb-run).
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app_main.h"
#include "frame/app_context.h"
#include "frame/commands.h"
#include "records/record_queries.h"
#include "real_engine.h"
#include "test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCode = "0123456789abcdef_fedcba9876543210";

// Ticks of a GLib timer on the main loop, and how many of them fell while a command's body ran.
struct Ticks {
  std::atomic<int> count{0};
  std::atomic<int> during_body{-1};
};

gboolean tick(gpointer data) {
  ++static_cast<Ticks*>(data)->count;
  return G_SOURCE_CONTINUE;
}

using testsupport::evaluate;
using testsupport::wait_for;

TEST(DatabaseCommandsInTheWebEngine, TheMainLoopKeepsTurningWhileALargeTableIsScanned) {
  testsupport::TempDir dir;
  const auto db = dir / "client_lhb.db";
  const auto written = testsupport::run_command({WRITE_LIST_DB_EXE, db.string(), kCode, "25000"});
  ASSERT_EQ(written.exit_code, 0) << written.err;

  static HostServices host;
  static Ticks ticks;
  CommandTable commands = program_commands(host);
  // The program's own line, with its body reading the test's database and counting the timer's
  // ticks that fall while it runs.
  CommandEntry entry = commands.at("get_latest_db_date");
  ASSERT_TRUE(entry.on_worker);
  const std::string db_path = db.string();
  entry.handler = command([db_path](const AppHandle&) {
    const int before = ticks.count;
    auto latest = query_latest_date(db_path, kCode);
    // However fast the scan was, the body ends only once the loop has turned meanwhile (or a
    // minute has passed): a body run on the main loop would see no tick at all.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ticks.count - before < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ticks.during_body = ticks.count - before;
    return latest;
  });
  commands["get_latest_db_date"] = entry;

  auto options = application_options(host, build_app_context(), commands, {});
  options.setup = nullptr;  // no tray
  testsupport::run_in_engine(std::move(options), [](const AppHandle& app) {
    EXPECT_TRUE(wait_for(app, "settings", "return document.readyState === 'complete' && !!window.__HOST__;"));
    const guint timer = g_timeout_add(5, tick, &ticks);
    auto latest = evaluate(app, "settings", "return await window.__HOST__.core.invoke('get_latest_db_date', {});");
    g_source_remove(timer);
    EXPECT_EQ(latest, platform::Result<Json>(Json("2025-12-28")));
    EXPECT_GE(ticks.during_body.load(), 3);
  });
}

}  // namespace
}  // namespace ostrel
