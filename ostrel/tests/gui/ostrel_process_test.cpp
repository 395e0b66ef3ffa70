// The real tray host under an X server: its two windows, the instance guard across two starts,
// and a screenshot kept as an artifact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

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

}  // namespace
