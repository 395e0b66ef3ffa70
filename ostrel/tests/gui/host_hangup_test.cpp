// The tray host started as `nohup ostrel &` from a shell with job control: in a process group of
// its own, with the hang-up ignored. A terminal's hang-up, which the shell sends to the whole
// group, must change nothing: the host, its web engine's processes and its pages go on. A
// termination request then ends it as ever, and nothing of its group stays.
//
// The test copies its own binary into a temporary installation as "ostrel" and runs the copy
// under nohup: the copy runs the program's whole life (program_main) and, as the test's only
// extra, answers a script from each of its pages when asked through a file.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app_main.h"
#include "host_processes.h"
#include "indicator_bus.h"
#include "self_copy.h"
#include "test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Set in the copy that plays the tray host: the folder of its files "ready", "ask" and "answer".
constexpr const char* kHostFolder = "OSTREL_HANGUP_TEST_FOLDER";

// ---- the tray host's side (runs in the copy) ----

// Asks both pages for 6 * 7 and writes "settings=… main=…" into `file` (through a temporary
// and a rename, so that the file is whole once there); a failed evaluation writes its text.
void answer_into(const AppHandle& app, fs::path file, std::function<void()> then = {}) {
  struct Answers {
    std::string settings, main;
    int left = 2;
  };
  auto answers = std::make_shared<Answers>();
  for (const std::string label : {"settings", "main"}) {
    app.evaluate(label, "return 6 * 7;", [=](platform::Result<platform::gui::Json> value) {
      (label == "settings" ? answers->settings : answers->main) = value ? value->dump() : "error: " + value.error();
      if (--answers->left > 0) return;
      fs::path temporary = file;
      temporary += ".tmp";
      testsupport::write_file(temporary, "settings=" + answers->settings + " main=" + answers->main);
      fs::rename(temporary, file);
      if (then) then();
    });
  }
}

// Polled on the main loop: "ready" once both pages answer, then "answer" once "ask" is there.
struct Asker {
  AppHandle app;
  fs::path folder;
  bool asked = false;
  bool ready = false;
};

gboolean poll_asker(gpointer data) {
  auto* asker = static_cast<Asker*>(data);
  if (!asker->ready) {
    if (!asker->asked) {
      asker->asked = true;
      answer_into(asker->app, asker->folder / "probe", [asker] {
        asker->asked = false;
        if (testsupport::read_file(asker->folder / "probe") == "settings=42 main=42") {
          asker->ready = true;
          testsupport::write_file(asker->folder / "ready", "");
        }
      });
    }
    return G_SOURCE_CONTINUE;
  }
  if (!fs::exists(asker->folder / "ask")) return G_SOURCE_CONTINUE;
  answer_into(asker->app, asker->folder / "answer");
  return G_SOURCE_REMOVE;
}

TEST(HostUnderNohup, PlaysTheProgram) {
  const char* folder = std::getenv(kHostFolder);
  if (!folder || !testsupport::in_self_copy()) GTEST_SKIP() << "runs only as the tray host of the test below";
  program_main([folder = fs::path(folder)](platform::gui::AppOptions& options) {
    options.setup = [inner = std::move(options.setup), folder](const AppHandle& app) -> platform::Status {
      if (inner)
        if (auto set_up = inner(app); !set_up) return set_up;
      // Lives as long as the program, which ends without destroying it.
      g_timeout_add(100, poll_asker, new Asker{app, folder});
      return {};
    };
  });
}

// ---- the test's side ----

bool wait_file(const fs::path& file, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(HostUnderNohup, AHangUpToItsGroupChangesNothingAndATerminationEndsItAll) {
  if (testsupport::in_self_copy()) GTEST_SKIP() << "the host's own run";
  testsupport::TempDir dir;
  const fs::path exe = dir / "ostrel";
  testsupport::copy_self(exe);
  fs::create_directory(dir / "resources");
  fs::create_directory(dir / "run");
  // A session bus of its own, so that nothing is autolaunched into the host's group.
  testing::IndicatorBus bus;
  testsupport::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
  testsupport::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (dir / "run").string()};
  testsupport::ScopedEnv no_accessibility{"NO_AT_BRIDGE", "1"};

  // As a shell with job control starts `nohup ostrel &`: a process group of its own, the signals
  // at their defaults, and nohup ignoring the hang-up.
  testsupport::BackgroundProcess host(
      {"setsid", "env", "--default-signal=INT,HUP,TERM", testsupport::self_copy_mark(),
       std::string(kHostFolder) + "=" + dir.path().string(), "nohup", exe.string(),
       "--gtest_filter=HostUnderNohup.PlaysTheProgram", "--gtest_color=no"},
      {.timeout_seconds = 0});
  const int pid = host.pid();
  ASSERT_TRUE(wait_file(dir / "ready", 180s)) << "the pages never answered";
  const std::vector<int> engine = testing::engine_processes(pid);
  ASSERT_GE(engine.size(), 2u);
  for (int p : engine) EXPECT_TRUE(testing::signal_in(p, "SigBlk", SIGHUP)) << p;

  ASSERT_EQ(::kill(-pid, SIGHUP), 0);
  // Asked after the hang-up went out: a page's process that answers has taken it and lives on.
  testsupport::write_file(dir / "ask", "");
  ASSERT_TRUE(wait_file(dir / "answer", 90s)) << "the pages did not answer after the hang-up";
  EXPECT_EQ(testsupport::read_file(dir / "answer"), "settings=42 main=42");
  EXPECT_FALSE(host.poll_exit());
  for (int p : engine) EXPECT_FALSE(testsupport::process_ended(p)) << p;

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::optional<int> ended;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!(ended = host.poll_exit()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended, 128 + SIGTERM);
  for (int p : engine) EXPECT_TRUE(testsupport::process_ended(p)) << p;
  EXPECT_THAT(testing::running_group_members(pid), ::testing::IsEmpty());
}

}  // namespace
}  // namespace ostrel
