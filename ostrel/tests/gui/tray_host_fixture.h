// The real tray host in a temporary installation under an X server: its windows as the server
// sees them, its end, and a host whose start-up job hangs in a stand-in updater with a child.
#pragma once
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_processes.h"
#include "indicator_bus.h"
#include "test_support.h"

namespace ostrel::testing {

using namespace std::chrono_literals;

struct WindowInfo {
  int width = 0, height = 0;
  bool viewable = false;
};

// The top-level window with this exact title, as the X server sees it.
inline std::optional<WindowInfo> find_window(const std::string& title, int pid) {
  auto ids = testsupport::run_command(
      {"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
  std::istringstream lines(ids.out);
  std::string id;
  std::optional<WindowInfo> best;
  while (std::getline(lines, id)) {
    auto info = testsupport::run_command({"xwininfo", "-id", id});
    std::smatch m;
    WindowInfo w;
    if (std::regex_search(info.out, m, std::regex("Width: (\\d+)"))) w.width = std::stoi(m[1]);
    if (std::regex_search(info.out, m, std::regex("Height: (\\d+)"))) w.height = std::stoi(m[1]);
    w.viewable = info.out.find("Map State: IsViewable") != std::string::npos;
    if (info.out.find(" \"" + title + "\"\n") == std::string::npos) continue;  // the exact title
    if (w.width > 100 && (!best || w.viewable)) best = w;                      // skip GTK's 10x10 helper windows
  }
  return best;
}

inline std::optional<WindowInfo> wait_window(const std::string& title, int pid, bool viewable) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto w = find_window(title, pid);
    if (w && w->viewable == viewable) return w;
    std::this_thread::sleep_for(100ms);
  }
  return find_window(title, pid);
}

// The program's exit status once it has ended, none after two minutes.
inline std::optional<int> wait_exit(testsupport::BackgroundProcess& program) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::optional<int> ended;
  while (!(ended = program.poll_exit()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  return ended;
}

class TrayHostProcess : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::filesystem::path exe = dir / "ostrel";
  void SetUp() override {
    std::filesystem::copy_file(OSTREL_EXE, exe);
    std::filesystem::create_directory(dir / "resources");
  }
};

// A tray host whose start-up job hangs in a stand-in updater that has a child of its own, on
// the StatusNotifier path (a session bus of the test's with a stand-in watcher) with its icon
// file in a runtime folder of the test's.
class TrayHostWithAChild : public TrayHostProcess {
 protected:
  IndicatorBus bus;
  testsupport::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  testsupport::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (dir / "run").string()};
  testsupport::ScopedEnv no_accessibility{"NO_AT_BRIDGE", "1"};  // nothing else is started on the bus

  void SetUp() override {
    TrayHostProcess::SetUp();
    std::filesystem::create_directory(dir / "run");
    const auto updater = dir / "resources" / "brenlow-nohead_upx.exe";
    testsupport::write_file(updater,
                            "#!/bin/sh\n"
                            "sleep 3600 &\n"
                            "echo $$ $! >pids.tmp && mv pids.tmp stand_in.pids\n"
                            "wait\n");
    std::filesystem::permissions(updater, std::filesystem::perms::owner_all);
  }

  // A host killed at a test's end (its object's end) takes its stand-in with it, but not the
  // stand-in's child, which its group's end would take: ended here, so that no test leaves one.
  void TearDown() override {
    const auto pids = testsupport::wait_numbers_in(dir / "resources" / "stand_in.pids", 0s);
    if (!pids.empty() && pids[0] > 0) ::kill(-pids[0], SIGKILL);
  }

  // Starts the host in a session and process group of its own, with the signals at their
  // defaults as a terminal's job has them (this test may run with some ignored) but for those
  // `ignored` names, and returns the stand-in's pid and its child's once the stand-in runs. With
  // `script`, a shell runs it and then execs the host, as a start script does; `variables`
  // (NAME=VALUE) are the host's environment besides the test's.
  std::vector<int> start(std::optional<testsupport::BackgroundProcess>& host, const std::string& ignored,
                         const std::string& script = "", const std::vector<std::string>& variables = {}) {
    std::filesystem::remove(dir / "resources" / "stand_in.pids");
    std::vector<std::string> argv{"setsid", "env", "--default-signal=INT,HUP,TERM"};
    if (!ignored.empty()) argv.push_back("--ignore-signal=" + ignored);
    argv.insert(argv.end(), variables.begin(), variables.end());
    if (!script.empty()) argv.insert(argv.end(), {"sh", "-c", script + "\nexec \"$0\""});
    argv.push_back(exe.string());
    host.emplace(argv, testsupport::CommandOptions{.timeout_seconds = 0});
    auto pids = testsupport::wait_numbers_in(dir / "resources" / "stand_in.pids");
    if (pids.empty() && !host->poll_exit()) {
      // Where the host stands tells why its start-up job has not begun.
      std::string where = describe_process(host->pid()) + describe_threads(host->pid());
      for (const ProcessInfo& p : running_descendants(host->pid())) where += "\n" + describe_process(p.pid);
      ADD_FAILURE() << "the start-up job's stand-in has not started; the host: " << where;
    }
    return pids;
  }
  std::filesystem::path icon_folder(int pid) { return dir / "run" / ("ostrel-tray-" + std::to_string(pid)); }

  // Chooses 退出 in the host's tray menu, as a panel does, once the menu is there.
  bool quit_from_menu(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!bus.click_menu_item(pid, "退出")) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
};

inline bool ignores(int pid, int signal) { return signal_in(pid, "SigIgn", signal); }

}  // namespace ostrel::testing
