// The tray host on a display without a session bus (a bare X session, a container): the bus
// library starts one for it (dbus-launch, a bus daemon, and the accessibility bus that the
// toolkit activates through it). Those live as long as the display, not the host, and end with
// the display, which they can only while they hold the stop signals free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host_processes.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrel::testing;

// Whether the process runs with `entry` in its environment.
bool has_environment_entry(int pid, const std::string& entry) {
  // Unreadable for some processes (of other users, or gone meanwhile): those are not the test's.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  const std::string environment((std::istreambuf_iterator<char>(in)), {});
  std::size_t start = 0;
  while (start < environment.size()) {
    const std::size_t end = environment.find('\0', start);
    if (environment.compare(start, end == std::string::npos ? std::string::npos : end - start, entry) == 0)
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// What runs for the display, started since its server, but is neither the host nor its web
// engine's processes: what a library started for it. (A display's number is used again: what ran
// for an earlier display of the number, and outlived it, is not this one's.)
std::vector<ProcessInfo> started_for(const std::string& display, const ProcessInfo& server, int host) {
  std::vector<ProcessInfo> found;
  for (const ProcessInfo& p : all_processes()) {
    if (p.pid == host || p.state == 'Z' || p.start_time < server.start_time ||
        (p.parent == host && p.command.starts_with("WebKit")))
      continue;
    if (has_environment_entry(p.pid, "DISPLAY=" + display)) found.push_back(p);
  }
  return found;
}

bool runs(const std::vector<ProcessInfo>& processes, const std::string& command) {
  for (const ProcessInfo& p : processes)
    if (p.command.starts_with(command)) return true;
  return false;
}

TEST(HostWithoutASessionBus, WhatTheBusLibraryStartsForItHoldsNoSignalAndEndsWithTheDisplay) {
  testsupport::TempDir dir;
  std::filesystem::copy_file(OSTREL_EXE, dir / "ostrel");
  std::filesystem::create_directory(dir / "resources");
  std::filesystem::create_directory(dir / "run");
  // A display of the test's own, to end.
  std::optional<testsupport::BackgroundProcess> server(std::in_place,
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
      testsupport::CommandOptions{.timeout_seconds = 60});
  ASSERT_FALSE(server->first_line().empty()) << "the X server did not start";
  const std::string display = ":" + server->first_line();
  const std::optional<ProcessInfo> server_info = process_info(server->pid());
  ASSERT_TRUE(server_info);

  testsupport::BackgroundProcess host({"setsid", "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "NO_AT_BRIDGE",
                                       "--default-signal=INT,HUP,TERM", "DISPLAY=" + display,
                                       "XDG_RUNTIME_DIR=" + (dir / "run").string(), (dir / "ostrel").string()},
                                      {.timeout_seconds = 0});
  const int pid = host.pid();
  // Once its pages run, and the bus with the accessibility bus started through it.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::vector<ProcessInfo> started;
  for (;;) {
    started = started_for(display, *server_info, pid);
    if ((engine_processes(pid).size() >= 3 && runs(started, "dbus-daemon") && runs(started, "at-spi-bus-laun")) ||
        std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(runs(started, "dbus-launch")) << "no session bus was started for the display";
  ASSERT_TRUE(runs(started, "dbus-daemon"));
  ASSERT_TRUE(runs(started, "at-spi-bus-laun"));
  for (const ProcessInfo& p : started)
    for (int signal : {SIGINT, SIGHUP, SIGTERM})
      EXPECT_FALSE(signal_in(p.pid, "SigBlk", signal)) << p.command << " holds signal " << signal << " blocked";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::optional<int> ended;
  while (!(ended = host.poll_exit()) && std::chrono::steady_clock::now() < deadline + 60s)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ended, 128 + SIGTERM);
  ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
  while (!server->poll_exit() && std::chrono::steady_clock::now() < deadline + 120s) std::this_thread::sleep_for(20ms);
  server.reset();
  std::vector<int> pids;
  for (const ProcessInfo& p : started) pids.push_back(p.pid);
  // Those still running then are killed: the test leaves nothing behind either way.
  EXPECT_TRUE(testsupport::all_end(pids, 60s)) << "something started for the display outlived it";
}

}  // namespace
