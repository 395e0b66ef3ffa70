// The real tray host under an X server: its two windows, the instance guard across two starts,
// how it ends with a child running, and a screenshot kept as an artifact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "tray_host_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace ostrel::testing;

TEST_F(TrayHostProcess, OpensItsWindowsAndASecondStartEndsTheFirst) {
  testsupport::BackgroundProcess first({exe.string()}, {.timeout_seconds = 0});
  auto settings = wait_window("Ostrelview v1.20", first.pid(), true);
  ASSERT_TRUE(settings);
  EXPECT_EQ(std::make_pair(settings->width, settings->height), std::make_pair(1100, 750));
  auto main = wait_window("ostrel", first.pid(), false);
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->viewable);
  EXPECT_EQ(std::make_pair(main->width, main->height), std::make_pair(800, 600));
  EXPECT_EQ(testsupport::read_file(dir / "instance.pid"), std::to_string(first.pid()));

  std::this_thread::sleep_for(1500ms);  // let the page render for the picture
  std::filesystem::create_directories(ARTIFACT_DIR);
  auto shot = testsupport::run_command({SCREENSHOT_EXE, std::string(ARTIFACT_DIR) + "/ostrel-settings.png"});
  EXPECT_EQ(shot.exit_code, 0) << shot.err;

  testsupport::BackgroundProcess second({exe.string()}, {.timeout_seconds = 0});
  const std::optional<int> ended = wait_exit(first);
  EXPECT_TRUE(ended) << "the first instance is still running";
  EXPECT_TRUE(wait_window("Ostrelview v1.20", second.pid(), true));
  EXPECT_EQ(testsupport::read_file(dir / "instance.pid"), std::to_string(second.pid()));
  EXPECT_FALSE(second.poll_exit());
}

TEST_F(TrayHostProcess, ASecondStartEndsTheFirstAlsoAfterAnUpdateReplacedTheExecutable) {
  testsupport::BackgroundProcess first({exe.string()}, {.timeout_seconds = 0});
  ASSERT_TRUE(wait_window("Ostrelview v1.20", first.pid(), true));
  // As an update installs a new build: a new file renamed over the old one.
  std::filesystem::copy_file(OSTREL_EXE, dir / "ostrel.new");
  std::filesystem::rename(dir / "ostrel.new", exe);

  testsupport::BackgroundProcess second({exe.string()}, {.timeout_seconds = 0});
  const std::optional<int> ended = wait_exit(first);
  EXPECT_TRUE(ended) << "the first instance is still running";
  EXPECT_TRUE(wait_window("Ostrelview v1.20", second.pid(), true));
  EXPECT_FALSE(second.poll_exit());
}

TEST_F(TrayHostProcess, AFailedStartWithItsOutputPipesClosedEndsWithItsOwnCode) {
  // Without a display it says why on standard error and ends; a closed pipe must not end it first.
  const auto run = testsupport::run_command(
      {exe.string()}, {.working_dir = dir.path(),
                       .env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                       .timeout_seconds = 60,
                       .close_outputs = true});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 101);
}

TEST_F(TrayHostProcess, AnotherProgramNamedInThePidFileSurvives) {
  // Alive for longer than the test may take (it is killed at the end).
  testsupport::BackgroundProcess other({"sleep", "3600"}, {.timeout_seconds = 0});
  testsupport::write_file(dir / "instance.pid", std::to_string(other.pid()));
  testsupport::BackgroundProcess host({exe.string()}, {.timeout_seconds = 0});
  ASSERT_TRUE(wait_window("Ostrelview v1.20", host.pid(), true));
  EXPECT_FALSE(other.poll_exit());
  EXPECT_EQ(testsupport::read_file(dir / "instance.pid"), std::to_string(host.pid()));
}

TEST_F(TrayHostWithAChild, AnOrderlyEndEndsTheChildsWholeGroupAndRemovesTheIconFile) {
  struct Case {
    const char* how;
    std::string ignored;  // at start
    std::function<bool(int pid)> end;
    int exit_code;
  };
  const Case cases[] = {
      // A terminal's Ctrl-C goes to its foreground process group.
      {"Ctrl-C", "", [](int pid) { return ::kill(-pid, SIGINT) == 0; }, 128 + SIGINT},
      {"SIGHUP", "", [](int pid) { return ::kill(pid, SIGHUP) == 0; }, 128 + SIGHUP},
      // Started as nohup starts it: the hang-up stays ignored.
      {"SIGTERM", "HUP", [](int pid) { return ignores(pid, SIGHUP) && ::kill(pid, SIGTERM) == 0; }, 128 + SIGTERM},
      {"退出", "", [this](int pid) { return quit_from_menu(pid); }, 0},
  };
  for (const auto& c : cases) {
    std::optional<testsupport::BackgroundProcess> host;
    const std::vector<int> stand_in = start(host, c.ignored);
    ASSERT_EQ(stand_in.size(), 2u) << c.how;
    const auto icon = icon_folder(host->pid()) / "icon.png";
    EXPECT_TRUE(std::filesystem::exists(icon)) << c.how;

    ASSERT_TRUE(c.end(host->pid())) << c.how;
    EXPECT_EQ(wait_exit(*host), c.exit_code) << c.how;
    EXPECT_TRUE(testsupport::all_end(stand_in)) << c.how;
    EXPECT_FALSE(std::filesystem::exists(icon.parent_path())) << c.how;
  }
}

// Nothing that the host started runs on once it has exited by an orderly end, however busy the
// machine: not the web engine's processes, which hold the stop signals blocked and would end only
// seconds later on their own, nor a job's child with what that started. One that the host killed
// may still be torn down by the kernel, on a machine too busy to give its threads their turn: it
// has taken its kill and is not running on.
TEST_F(TrayHostWithAChild, NothingItStartedRunsOnceItHasExited) {
  struct Case {
    const char* how;
    int signal;
    bool to_group;
  };
  for (const Case& c : {Case{"Ctrl-C", SIGINT, true}, Case{"SIGTERM", SIGTERM, false}}) {
    std::optional<testsupport::BackgroundProcess> host;
    ASSERT_EQ(start(host, "").size(), 2u) << c.how;
    const int pid = host->pid();
    // Both pages' processes and the network's.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (engine_processes(pid).size() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_GE(engine_processes(pid).size(), 3u) << c.how;
    const auto started = running_descendants(pid);

    ASSERT_EQ(::kill(c.to_group ? -pid : pid, c.signal), 0) << c.how;
    // Looked at as soon as it has exited.
    std::optional<int> ended;
    while (!(ended = host->poll_exit()) && std::chrono::steady_clock::now() < deadline + 120s)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ended, 128 + c.signal) << c.how;
    // Told as they are at once, should anything run on: what it was doing tells why.
    std::vector<int> going;
    for (const auto& p : started) {
      EXPECT_TRUE(testsupport::process_ended(p.pid) || being_ended(p.pid)) << c.how << ": " << describe_process(p.pid);
      going.push_back(p.pid);
    }
    for (int p : running_group_members(pid))
      if (!being_ended(p)) ADD_FAILURE() << c.how << ": in the host's group: " << describe_process(p);
    // Those being torn down are waited for, so that the next case starts on a machine without them.
    testsupport::all_end(going, 120s);
  }
}

// Run as root, as CI runs, the web engine would put some of its threads in a real-time class, in
// the host and in its processes: one that keeps running starves every other thread of its cores.
// None of the host's or its engine's threads runs in such a class, once its settings window
// shows and its tray item is there.
TEST_F(TrayHostWithAChild, NoThreadOfItsOrItsEnginesRunsInARealTimeClass) {
  std::optional<testsupport::BackgroundProcess> host;
  ASSERT_EQ(start(host, "").size(), 2u);
  const int pid = host->pid();
  ASSERT_TRUE(wait_window("Ostrelview v1.20", pid, true));
  ASSERT_TRUE(bus.wait_item(pid, 120s));
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (engine_processes(pid).size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  std::vector<int> processes = engine_processes(pid);
  ASSERT_GE(processes.size(), 3u);
  processes.push_back(pid);
  std::vector<std::string> real_time;
  for (int p : processes)
    for (std::string& thread : real_time_threads(p)) real_time.push_back(std::move(thread));
  EXPECT_THAT(real_time, ::testing::IsEmpty());
}

// A start script that runs a helper and then execs the host hands the helper over as the host's
// child. The host did not start it: every orderly end leaves it running, and still ends what the
// host did start.
TEST_F(TrayHostWithAChild, AnEndLeavesTheChildrenItHadAtItsFirstMoment) {
  struct Case {
    const char* how;
    std::function<bool(int pid)> end;
    int exit_code;
  };
  const Case cases[] = {
      {"SIGTERM", [](int pid) { return ::kill(pid, SIGTERM) == 0; }, 128 + SIGTERM},
      // A shell without job control starts its background commands with Ctrl-C ignored.
      {"Ctrl-C", [](int pid) { return ::kill(-pid, SIGINT) == 0; }, 128 + SIGINT},
      {"退出", [this](int pid) { return quit_from_menu(pid); }, 0},
  };
  const auto helper_file = dir / "helper.pid";
  for (const Case& c : cases) {
    std::filesystem::remove(helper_file);
    std::optional<testsupport::BackgroundProcess> host;
    ASSERT_EQ(start(host, "", "sleep 1000 & echo $! >'" + helper_file.string() + "'").size(), 2u) << c.how;
    const int pid = host->pid();
    const std::vector<int> helper = testsupport::wait_numbers_in(helper_file);
    ASSERT_EQ(helper.size(), 1u) << c.how;
    const auto handed_over = process_info(helper[0]);
    ASSERT_TRUE(handed_over) << c.how;
    EXPECT_EQ(handed_over->parent, pid) << c.how;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (engine_processes(pid).size() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    const std::vector<int> engine = engine_processes(pid);
    ASSERT_GE(engine.size(), 3u) << c.how;

    ASSERT_TRUE(c.end(pid)) << c.how;
    EXPECT_EQ(wait_exit(*host), c.exit_code) << c.how;
    EXPECT_FALSE(testsupport::process_ended(helper[0])) << c.how << ": the helper was ended";
    for (int p : engine) EXPECT_TRUE(testsupport::process_ended(p)) << c.how << ": " << p;
    ::kill(helper[0], SIGKILL);
  }
}

// A terminal's Ctrl-C from the host's first moment on, while the web engine starts its own
// processes in the host's group: the host ends as quit does, and nothing of its group stays.
TEST_F(TrayHostWithAChild, ACtrlCFromItsFirstMomentEndsItInOrder) {
  std::optional<testsupport::BackgroundProcess> host;
  host.emplace(std::vector<std::string>{"setsid", "env", "--default-signal=INT,HUP,TERM", exe.string()},
               testsupport::CommandOptions{.timeout_seconds = 0});
  const int pid = host->pid();
  // From the moment the host has taken its instance, early in its start, before any window.
  const auto instance = [&] {
    std::error_code missing;
    return std::filesystem::exists(dir / "instance.pid", missing) ? testsupport::read_file(dir / "instance.pid") : "";
  };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (instance() != std::to_string(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(instance(), std::to_string(pid));
  std::optional<int> ended;
  while (!(ended = host->poll_exit()) && std::chrono::steady_clock::now() < deadline) {
    ::kill(-pid, SIGINT);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ended, 128 + SIGINT);
  EXPECT_TRUE(testsupport::all_end(running_group_members(pid)));
  if (std::filesystem::exists(dir / "resources" / "stand_in.pids")) {
    EXPECT_TRUE(testsupport::all_end(testsupport::wait_numbers_in(dir / "resources" / "stand_in.pids")));
  }
  EXPECT_FALSE(std::filesystem::exists(icon_folder(pid)));
}

TEST_F(TrayHostWithAChild, AKilledHostsChildEndsWithIt) {
  std::optional<testsupport::BackgroundProcess> host;
  const std::vector<int> stand_in = start(host, "");
  ASSERT_EQ(stand_in.size(), 2u);
  ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
  EXPECT_EQ(wait_exit(*host), -1);
  EXPECT_TRUE(testsupport::all_end({stand_in[0]}));
  // Its own child outlives it (only the host's orderly end reaches the whole group): the
  // fixture's end ends it.
}

}  // namespace
