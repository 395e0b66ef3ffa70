// The tray host at rest: the whole program (its real set-up, the start-up job run against the
// loopback data server, both windows showing the settings page) left alone after its start-up
// job, and the share of one core that it and its WebKit processes use. The floor: the same web
// engine with the same two windows (one shown, one hidden) showing an empty page, run by this
// program itself with --floor. Subject and floor windows alternate over the rounds; each round
// prints both shares, and the ratios are printed as min/median/max.
//
// Usage: bench_idle_host [seconds per window = 60] [rounds = 3] [tray host program = the build's]
//        (a quick trial: bench_idle_host 10 1)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "frame/app_context.h"
#include "installation.h"
#include "platform/gui/gtk_backend.h"
#include "platform/gui/webview_app.h"
#include "rounds.h"
#include "virtual_display.h"
#include "calendar/trading_calendar.h"
#include "platform/clock.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Set by Ctrl-C or a termination request: the run stops at once and still ends the programs it
// started (the tray host, its web processes, the data server, the floor).
volatile sig_atomic_t stop_requested = 0;

bool pause_for(std::chrono::steady_clock::duration span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (!stop_requested && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  return !stop_requested;
}

// The same windows as the tray host's, every path answered with an empty page.
int run_floor() {
  platform::gui::AppOptions options;
  options.scheme = "ostrel";
  options.windows = ostrel::build_app_context().windows;
  options.assets = [](std::string_view) -> std::optional<platform::gui::Asset> {
    return platform::gui::Asset{"text/html; charset=utf-8", "<!doctype html><meta charset=\"utf-8\"><title>空</title>"};
  };
  auto backend = platform::gui::make_gtk_backend();
  auto code = platform::gui::run_app(std::move(options), *backend);
  if (!code) {
    fmt::print(stderr, "floor: {}\n", code.error());
    return 1;
  }
  return *code;
}

struct Ticks {
  std::string name;
  long long ticks = 0;  // utime + stime
};

// Every process below `root` (its children, theirs, ...) and `root` itself, by pid.
std::map<int, Ticks> tree_ticks(int root) {
  std::map<int, std::pair<int, Ticks>> all;  // pid -> (parent, ticks)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = testsupport::read_file(entry.path() / "stat");
    } catch (...) {
      continue;  // ended meanwhile
    }
    // pid (comm) state ppid ... field 14 utime, 15 stime; comm may hold spaces and parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::vector<std::string> fields;
    std::string field;
    for (char c : stat.substr(close + 2)) {
      if (c == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    if (fields.size() < 13) continue;
    all[std::stoi(pid_text)] = {std::stoi(fields[1]),
                                Ticks{stat.substr(open + 1, close - open - 1), std::stoll(fields[11]) + std::stoll(fields[12])}};
  }
  std::map<int, Ticks> tree;
  if (all.contains(root)) tree[root] = all[root].second;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, entry] : all)
      if (!tree.contains(pid) && tree.contains(entry.first)) {
        tree[pid] = entry.second;
        grew = true;
      }
  }
  return tree;
}

struct Share {
  double total = 0;                         // share of one core, all processes
  std::map<std::string, double> by_name;    // per process, "name pid"
};

// Share of one core used by `root` and its descendants over `seconds`. A process that appears
// meanwhile counts from zero.
Share measure(int root, int seconds) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const auto before = tree_ticks(root);
  const auto start = std::chrono::steady_clock::now();
  pause_for(std::chrono::seconds(seconds));
  const auto after = tree_ticks(root);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Share share;
  for (const auto& [pid, t] : after) {
    const auto was = before.find(pid);
    const long long used = t.ticks - (was == before.end() ? 0 : was->second.ticks);
    const double part = static_cast<double>(used) / tick / elapsed;
    share.total += part;
    share.by_name[fmt::format("{} {}", t.name, pid)] += part;
  }
  return share;
}

std::string parts(const Share& s) {
  std::string out;
  for (const auto& [name, part] : s.by_name) out += fmt::format(" {} {:.2f}%", name, part * 100);
  return out;
}

bool has_line(const fs::path& log, std::string_view line) {
  try {
    return testsupport::read_file(log).find(line) != std::string::npos;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--floor") return run_floor();
  bench::ensure_display(argc, argv, "bench_idle_host");
  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { stop_requested = 1; };
  sigaction(SIGINT, &on_stop, nullptr);
  sigaction(SIGTERM, &on_stop, nullptr);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path program = argc > 3 ? fs::path(argv[3]) : fs::path(OSTREL_EXE);

  e2e::Installation inst;
  inst.install_client(QUILLET_EXE);
  inst.set_terminal();
  // Lists up to the latest target of a test's span: the start-up job's check passes across 18:05.
  const std::string newest = ostrel::target_data_date_ahead(platform::system_clock().now_local(), e2e::kLongestTestRun);
  inst.start_server({"--sync-securities", "6", "--sync-days", "5", "--sync-list-rows", "3", "--sync-end", newest});
  const fs::path exe = inst.root() / "ostrel";
  fs::copy_file(program, exe);
  auto overrides = testsupport::without_proxies();
  overrides["APPDATA"] = inst.app_data().string();
  overrides["SSL_CERT_FILE"] = std::nullopt;
  const testsupport::ScopedEnvOverrides env(overrides);

  const testsupport::CommandOptions no_wait{.timeout_seconds = 0};
  testsupport::BackgroundProcess host({exe.string()}, no_wait);
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (!has_line(inst.root() / "update_events.log", "[startup] [END] 执行完成")) {
    if (host.poll_exit() || std::chrono::steady_clock::now() > deadline || !pause_for(200ms)) {
      fmt::print(stderr, "the tray host's start-up job did not end\n");
      return 1;
    }
  }
  testsupport::BackgroundProcess floor({fs::read_symlink("/proc/self/exe").string(), "--floor"}, no_wait);
  // Both settle: loading a page costs a core for some seconds, and the start-up job's last events
  // and refreshes come after its END line.
  if (!pause_for(30s) || host.poll_exit() || floor.poll_exit()) {
    fmt::print(stderr, "the tray host or the floor ended early\n");
    return 1;
  }

  fmt::print("tray host idle after its start-up job, {} s per window, against the same engine showing an empty page\n",
             seconds);
  std::fflush(stdout);
  bench::Rounds r;
  for (int i = 0; i < rounds; ++i) {
    const Share subject = measure(host.pid(), seconds);
    const Share bare = measure(floor.pid(), seconds);
    if (stop_requested) return 1;
    r.subject.push_back(subject.total);
    r.floor.push_back(bare.total);
    r.ratio.push_back(subject.total / std::max(bare.total, 1e-6));
    fmt::print("round {}: host {:.2f}% of a core ({}), floor {:.2f}% ({})\n", i + 1, subject.total * 100,
               parts(subject).substr(1), bare.total * 100, parts(bare).substr(1));
    std::fflush(stdout);
  }
  fmt::print("host: median {:.2f}% of a core; floor: median {:.2f}%; ratio host/floor: {}\n", r.subject_median() * 100,
             r.floor_median() * 100, r.ratios());
  return 0;
}
