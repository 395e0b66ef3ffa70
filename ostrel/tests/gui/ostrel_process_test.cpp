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

#include "host_processes.h"
#include "indicator_bus.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

struct WindowInfo {
  int width = 0, height = 0;
  bool viewable = false;
};

// The top-level window with this exact title, as the X server sees it.
std::optional<WindowInfo> find_window(const std::string& title, int pid) {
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

std::optional<WindowInfo> wait_window(const std::string& title, int pid, bool viewable) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto w = find_window(title, pid);
    if (w && w->viewable == viewable) return w;
    std::this_thread::sleep_for(100ms);
  }
  return find_window(title, pid);
}

// The program's exit status once it has ended, none after two minutes.
std::optional<int> wait_exit(testsupport::BackgroundProcess& program) {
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

// A tray host whose start-up job hangs in a stand-in updater that has a child of its own, on
// the AppIndicator path (a session bus where a watcher's name is taken) with its icon file in a
// runtime folder of the test's.
class TrayHostWithAChild : public TrayHostProcess {
 protected:
  ostrel::testing::IndicatorBus bus;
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

  // Starts the host in a session and process group of its own, with the signals at their
  // defaults as a terminal's job has them (this test may run with some ignored) but for those
  // `ignored` names, and returns the stand-in's pid and its child's once the stand-in runs.
  std::vector<int> start(std::optional<testsupport::BackgroundProcess>& host, const std::string& ignored) {
    std::filesystem::remove(dir / "resources" / "stand_in.pids");
    std::vector<std::string> argv{"setsid", "env", "--default-signal=INT,HUP,TERM"};
    if (!ignored.empty()) argv.push_back("--ignore-signal=" + ignored);
    argv.push_back(exe.string());
    host.emplace(argv, testsupport::CommandOptions{.timeout_seconds = 0});
    return testsupport::wait_numbers_in(dir / "resources" / "stand_in.pids");
  }
  std::filesystem::path icon_folder(int pid) { return dir / "run" / ("ostrel-tray-" + std::to_string(pid)); }
};

bool ignores(int pid, int signal) { return ostrel::testing::signal_in(pid, "SigIgn", signal); }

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
      {"退出", "",
       [this](int pid) {
         const auto deadline = std::chrono::steady_clock::now() + 60s;
         while (!bus.click_menu_item(pid, "退出") && std::chrono::steady_clock::now() < deadline)
           std::this_thread::sleep_for(100ms);
         return std::chrono::steady_clock::now() < deadline;
       },
       0},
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

// Nothing that the host started runs once it has exited by an orderly end, however busy the
// machine: not the web engine's processes, which hold the stop signals blocked and would end only
// seconds later on their own, nor a job's child with what that started.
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
    while (ostrel::testing::engine_processes(pid).size() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_GE(ostrel::testing::engine_processes(pid).size(), 3u) << c.how;
    const auto started = ostrel::testing::running_descendants(pid);

    ASSERT_EQ(::kill(c.to_group ? -pid : pid, c.signal), 0) << c.how;
    // Looked at as soon as it has exited.
    std::optional<int> ended;
    while (!(ended = host->poll_exit()) && std::chrono::steady_clock::now() < deadline + 120s)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ended, 128 + c.signal) << c.how;
    for (const auto& p : started) EXPECT_TRUE(testsupport::process_ended(p.pid)) << c.how << ": " << p.command;
    EXPECT_THAT(ostrel::testing::running_group_members(pid), ::testing::IsEmpty()) << c.how;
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
  EXPECT_TRUE(testsupport::all_end(ostrel::testing::running_group_members(pid)));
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
  // Its own child outlives it: only the host's orderly end reaches the whole group.
  ::kill(-stand_in[0], SIGKILL);
}

}  // namespace
