// A large sync_log.ini in the real web engine: while both pages fetch and show the log, the main
// loop keeps turning. Runs under an X server (xvfb-run).
#include <glib.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "app_main.h"
#include "frame/app_context.h"
#include "frame/commands.h"
#include "real_engine.h"
#include "scheduler/update_commands.h"
#include "test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::evaluate;

constexpr std::size_t kLogSize = 50u << 20;
const std::string kHead = "[2026-03-02 18:30:01] 数据同步成功至 2026-03-02\n[同步日志]\n详情 = ";

// The log as a server's long message leaves it: the status line, the client's section, then
// one line of mixed text up to kLogSize bytes.
std::string large_log() {
  std::string log = kHead;
  const std::string piece = "龙虎榜 600519 贵州茅台 买入 1,234.56 万; ";
  while (log.size() + piece.size() < kLogSize) log += piece;
  log.append(kLogSize - log.size(), 'x');
  return log;
}

// Code units of a UTF-8 text in a JavaScript string.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

// The main loop's longest pause: a GLib timer that should fire every 5 ms notes the widest gap
// between two of its ticks, in wall time and in the main thread's own processor time. On a loaded
// machine the wall time also counts the wait for a processor; the thread's time is the loop's work.
struct Ticks {
  Clock::time_point last{};
  std::chrono::nanoseconds last_cpu{};
  Clock::duration widest{};
  std::chrono::nanoseconds widest_cpu{};
  int count = 0;
};

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

gboolean tick(gpointer data) {
  auto* t = static_cast<Ticks*>(data);
  const auto now = Clock::now();
  const auto cpu = thread_cpu_time();
  if (t->count++ > 0) {
    t->widest = std::max(t->widest, now - t->last);
    t->widest_cpu = std::max(t->widest_cpu, cpu - t->last_cpu);
  }
  t->last = now;
  t->last_cpu = cpu;
  return G_SOURCE_CONTINUE;
}

TEST(SyncLogInTheWebEngine, ALargeLogNeitherStallsTheMainLoopNorReachesThePageWhole) {
  testsupport::TempDir dir;
  const std::string log = large_log();
  testsupport::write_file(dir / "sync_log.ini", log);

  static HostServices host;
  static std::atomic<bool> armed{false};
  static std::atomic<std::size_t> reply_size{0};
  static std::atomic<int> replies{0};
  CommandTable commands = program_commands(host);
  // The program's own line, with its body reading the test's data directory. The pages' start-up
  // calls get the date line alone, so the measurement starts from loaded pages.
  CommandEntry entry = commands.at("get_sync_log");
  ASSERT_TRUE(entry.on_worker);
  UpdateEnv env{};
  env.data_dir = dir.path();
  env.read_machine_code = [] { return platform::Result<std::string>(platform::fail("未找到MACHINE_CODE")); };
  entry.handler = command([env](const AppHandle&) -> platform::Result<std::string> {
    if (!armed) return std::string("本地数据库最新日期: N/A\n");
    auto reply = get_sync_log(env);
    if (reply) reply_size = reply->size();
    ++replies;
    return reply;
  });
  commands["get_sync_log"] = entry;

  const std::string note = "日志已截断: 仅显示前 1 MiB，完整大小 52428800 字节\n";
  static Ticks ticks;
  auto options = application_options(host, build_app_context(), commands, {});
  options.setup = nullptr;  // no tray
  testsupport::run_in_engine(std::move(options), [&](const AppHandle& app) {
    // Both pages loaded and their start-up calls answered, so every later body runs armed.
    for (const char* label : {"main", "settings"}) {
      if (!testsupport::wait_for(app, label,
                                 "return document.readyState === 'complete' && !!window.__HOST__ &&"
                                 " document.getElementById('log-display').value === '本地数据库最新日期: N/A\\n';")) {
        ADD_FAILURE() << label << " did not load";
        return;
      }
    }
    armed = true;
    const guint timer = g_timeout_add(5, tick, &ticks);
    const auto start = Clock::now();
    // A finished job: both pages reload their data half a second later, the log among it.
    app.emit_to("settings", "update_completed", Json("更新完成"));
    const std::string shown =
        "const v = document.getElementById('log-display').value;"
        " return { length: v.length, head: v.startsWith(" +
        Json("本地数据库最新日期: N/A\n" + kHead).dump() + "), note: v.endsWith(" + Json(note).dump() + ") };";
    Json seen[2];
    const auto deadline = Clock::now() + 180s;
    for (int i = 0; i < 2 && Clock::now() < deadline;) {
      auto r = evaluate(app, i == 0 ? "main" : "settings", shown);
      if (r && r->value("length", 0) > 100) {
        seen[i++] = *r;
      } else {
        testsupport::pump_for(20ms);
      }
    }
    g_source_remove(timer);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(replies.load(), 2);
    // The date line, the file up to 1 MiB cut before a whole character, the note on a line of its own.
    std::size_t cut = 1u << 20;
    while ((static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80) --cut;
    const std::string expected = "本地数据库最新日期: N/A\n" + log.substr(0, cut) + "\n" + note;
    EXPECT_EQ(reply_size.load(), expected.size());
    for (const Json& s : seen) {
      if (!s.is_object()) {
        ADD_FAILURE() << "a page never showed the log";
        continue;
      }
      EXPECT_EQ(s.value("length", std::size_t{0}), utf16_length(expected)) << s.dump();
      EXPECT_TRUE(s.value("head", false)) << s.dump();
      EXPECT_TRUE(s.value("note", false)) << s.dump();
    }
    using std::chrono::milliseconds;
    const auto widest_ms = std::chrono::duration_cast<milliseconds>(ticks.widest).count();
    const auto widest_cpu_ms = std::chrono::duration_cast<milliseconds>(ticks.widest_cpu).count();
    std::printf(
        "both pages showed the log after %lld ms; main loop: %d ticks, widest gap %lld ms"
        " (%lld ms of its own processor time)\n",
        static_cast<long long>(took), ticks.count, static_cast<long long>(widest_ms),
        static_cast<long long>(widest_cpu_ms));
    // The whole 50 MB log kept the loop busy for seconds at a stretch.
    EXPECT_LT(widest_cpu_ms, 2000);
  });
}

}  // namespace
}  // namespace ostrel
