// The overlay watch's cost on a real X server (Xvfb when there is no display):
//  - idle: 50 top-level windows, one of them in front, none a chart. CPU time per pass and the
//    share of one core at one pass per 200 ms pause; goal under 0.5 %. Floor, measured in the
//    same run: the least any pass must ask the server (the window list and the focus) on a bare
//    connection.
//  - reaction: a chart window in front is retitled to a listed stock; the time until the panel is
//    mapped, with the title change at a random moment of the loop's cycle. Goal: one pass (pause
//    and pass) plus one lookup, the lookup timed alone in the same run.
//
// Usage: bench_overlay_watch [idle passes = 500] [reaction runs = 12]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "overlay/overlay_watch.h"
#include "platform/desktop.h"
#include "store/database.h"
#include "test_support.h"
#include "virtual_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace desk = platform::desktop;

const std::string kCode = "0123456789abcdef_fedcba9876543210";

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

Window make_window(Display* d, const char* cls, const std::string& title, int x, int y) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 300, 200, 0, 0, 0xd0d0d0);
  XClassHint hint{const_cast<char*>("bench"), const_cast<char*>(cls)};
  XSetClassHint(d, w, &hint);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  XMapWindow(d, w);
  return w;
}

void retitle(Display* d, Window w, const std::string& title) {
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  XSync(d, False);
}

bool overlay_mapped(Display* d) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  bool mapped = false;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n && !mapped; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    const bool ours = std::string(hint.res_class) == "OrvikUnifiedOverlayClass";
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes a;
    mapped = ours && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable;
  }
  if (children) XFree(children);
  return mapped;
}

nlohmann::json row(int id, const std::string& code, const std::string& name) {
  nlohmann::json r = {{"id", std::to_string(id)},
                      {"scode", code},
                      {"sname", name},
                      {"stime", "2024-03-05"},
                      {"sreason", "连续三个交易日"}};
  for (const char side : {'b', 's'})
    for (int seat = 1; seat <= 5; ++seat) {
      r[fmt::format("{}{}name", side, seat)] = "某某证券上海溧阳路营业部";
      r[fmt::format("{}{}buy", side, seat)] = "123456789";
      r[fmt::format("{}{}sell", side, seat)] = "4567";
    }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ensure_display(argc, argv, "bench_overlay_watch");
  const int idle_passes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  const int reaction_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;

  testsupport::TempDir dir;
  const auto db = dir / "client_lhb.db";
  constexpr std::string_view kKey[] = {"id"};
  const std::vector<nlohmann::json> rows = {row(1, "600001", "示例股份"), row(2, "000002", "另一股份")};
  if (auto saved = quillet::save_records(db, "data", rows, kKey, kCode); !saved) {
    fmt::print(stderr, "cannot write the database: {}\n", saved.error());
    return 1;
  }

  Display* d = XOpenDisplay(nullptr);
  if (!d) return fmt::print(stderr, "cannot open the display\n"), 1;
  std::vector<Window> plain;
  for (int i = 0; i < 49; ++i)
    plain.push_back(make_window(d, "Plain", fmt::format("plain window {}", i), 20 + i % 10 * 40, 20 + i / 10 * 40));
  const Window chart = make_window(d, "TdxW_MainFrame_Class", "[分析图表-无此股份]", 100, 200);
  XSync(d, False);
  std::this_thread::sleep_for(100ms);
  XSetInputFocus(d, plain.back(), RevertToParent, CurrentTime);
  XSync(d, False);

  const ostrel::OverlayLookup lookup{[&] { return db.string(); }, [] { return platform::Result<std::string>(kCode); }};
  ostrel::OverlayFlagsState switches;
  ostrel::OverlayWindowState state;
  auto desktop = desk::open_desktop();
  const ostrel::OverlayWatch watch{state, *desktop, *desktop, lookup, switches};

  // Floor: the window list and the focus on a bare connection. Floor and idle passes alternate
  // over rounds; the per-round ratios are printed as min/median/max.
  Display* bare = XOpenDisplay(nullptr);
  auto floor_pass = [&] {
    Window root, parent, *children = nullptr, focus;
    unsigned n = 0;
    int revert;
    XQueryTree(bare, DefaultRootWindow(bare), &root, &parent, &children, &n);
    if (children) XFree(children);
    XGetInputFocus(bare, &focus, &revert);
  };

  // Idle passes: nothing matches.
  ostrel::overlay_pass(watch);
  constexpr int kRounds = 5;
  const int per_round = std::max(1, idle_passes / kRounds);
  std::vector<double> floor_cpus, pass_cpus, ratios;
  double idle_wall_total = 0;
  for (int r = 0; r < kRounds; ++r) {
    const double floor_start = cpu_seconds();
    for (int i = 0; i < per_round; ++i) floor_pass();
    floor_cpus.push_back((cpu_seconds() - floor_start) / per_round);
    const double idle_start = cpu_seconds();
    const auto idle_wall = SteadyClock::now();
    for (int i = 0; i < per_round; ++i) ostrel::overlay_pass(watch);
    idle_wall_total += seconds_since(idle_wall);
    pass_cpus.push_back((cpu_seconds() - idle_start) / per_round);
    ratios.push_back(pass_cpus.back() / floor_cpus.back());
  }
  auto median_of = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double floor_cpu = median_of(floor_cpus);
  const double pass_cpu = median_of(pass_cpus);
  const double pass_wall = idle_wall_total / (kRounds * per_round);
  const double core_share = pass_cpu / (0.2 + pass_wall);
  std::sort(ratios.begin(), ratios.end());
  fmt::print("idle, {} windows, nothing in front matches, {} passes in {} rounds:\n", 50, kRounds * per_round,
             kRounds);
  fmt::print(
      "  CPU per pass          {:8.1f} us   (floor: list and focus on a bare connection {:.1f} us, ratio min {:.2f}, "
      "median {:.2f}, max {:.2f})\n",
      pass_cpu * 1e6, floor_cpu * 1e6, ratios.front(), ratios[ratios.size() / 2], ratios.back());
  fmt::print("  wall time per pass    {:8.1f} us\n", pass_wall * 1e6);
  fmt::print("  share of one core     {:8.4f} %    at one pass per {} ms pause (goal < 0.5 %: {})\n", core_share * 100,
             ostrel::kOverlayPause.count(), core_share < 0.005 ? "met" : "MISSED");

  // One lookup alone.
  std::vector<double> lookups;
  for (int i = 0; i < 9; ++i) {
    const auto start = SteadyClock::now();
    (void)ostrel::query_latest_by_name(db.string(), "示例股份", kCode);
    lookups.push_back(seconds_since(start));
  }
  std::sort(lookups.begin(), lookups.end());
  // The slowest: a reaction waits for whatever its own lookup costs on a busy machine.
  const double lookup_time = lookups.back();

  // Reaction: the real loop on a thread of its own, the chart in front.
  XSetInputFocus(d, chart, RevertToParent, CurrentTime);
  XSync(d, False);
  std::atomic<bool> stop = false;
  std::thread loop([&] {
    while (!stop) {
      ostrel::overlay_pass(watch);
      std::this_thread::sleep_for(ostrel::kOverlayPause);
    }
  });
  Display* observer = XOpenDisplay(nullptr);
  std::mt19937 random(42);
  std::vector<double> reactions;
  for (int run = 0; run < reaction_runs; ++run) {
    retitle(d, chart, "[分析图表-无此股份]");
    for (int i = 0; i < 300 && overlay_mapped(observer); ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    retitle(d, chart, run % 2 ? "[分析图表-示例股份]" : "[分析图表-另一股份]");
    const auto changed = SteadyClock::now();
    while (!overlay_mapped(observer) && seconds_since(changed) < 3) std::this_thread::sleep_for(1ms);
    reactions.push_back(seconds_since(changed));
  }
  stop = true;
  loop.join();
  std::sort(reactions.begin(), reactions.end());
  const double goal = 0.2 + pass_wall + lookup_time;
  fmt::print("title change to panel shown, {} runs at random moments of the cycle:\n", reaction_runs);
  fmt::print("  median {:6.1f} ms, worst {:6.1f} ms; slowest lookup alone {:.1f} ms\n",
             reactions[reactions.size() / 2] * 1e3, reactions.back() * 1e3, lookup_time * 1e3);
  fmt::print("  goal: one pass and one lookup = {:.1f} ms; worst / goal = {:.2f} ({})\n", goal * 1e3,
             reactions.back() / goal, reactions.back() <= goal * 1.1 ? "met" : "MISSED");

  XCloseDisplay(observer);
  XCloseDisplay(bare);
  XCloseDisplay(d);
  return 0;
}
