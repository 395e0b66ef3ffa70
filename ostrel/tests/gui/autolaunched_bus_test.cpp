// The tray host on a display without a session bus (a bare X session, a container): the bus
// library starts one for it (dbus-launch, a bus daemon, and the accessibility bus that the
// toolkit activates through it). Those live as long as the display, not the host, and end with
// the display, which they can only while they hold the stop signals free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "own_display.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrel::testing;

TEST(HostWithoutASessionBus, WhatTheBusLibraryStartsForItHoldsNoSignalAndEndsWithTheDisplay) {
  testsupport::TempDir dir;
  std::filesystem::copy_file(OSTREL_EXE, dir / "ostrel");
  std::filesystem::create_directory(dir / "resources");
  std::filesystem::create_directory(dir / "run");
  // A display of the test's own, to end.
  OwnDisplay display;
  ASSERT_FALSE(display.name().empty()) << "the X server did not start";

  testsupport::BackgroundProcess host(
      {"setsid", "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "NO_AT_BRIDGE", "--default-signal=INT,HUP,TERM",
       "DISPLAY=" + display.name(), "XDG_RUNTIME_DIR=" + (dir / "run").string(), (dir / "ostrel").string()},
      {.timeout_seconds = 0});
  const int pid = host.pid();
  // Once its pages run, and the bus with the accessibility bus started through it.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::vector<ProcessInfo> started;
  for (;;) {
    started = display.started_for(pid);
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
  display.end(60s);
  std::vector<int> pids;
  for (const ProcessInfo& p : started) pids.push_back(p.pid);
  // Those still running then are killed: the test leaves nothing behind either way.
  EXPECT_TRUE(testsupport::all_end(pids, 60s)) << "something started for the display outlived it";
}

}  // namespace
