// The tray host started as `nohup ostrel &` from a shell with job control: in a process group of
// its own, with the hang-up ignored. A terminal's hang-up, which the shell sends to the whole
// group, must change nothing: the host, its web engine's processes, its pages and its tray go on,
// with a session bus of the desktop's as on a display without one, where the bus library starts
// a bus for the host whose launcher, in the host's group, ends that bus on the hang-up. A
// termination request then ends it as ever, and nothing of its group stays.
//
// The test copies its own binary into a temporary installation as "ostrel" and runs the copy
// under nohup: the copy runs the program's whole life (program_main) and, as the test's only
// extra, answers a script from each of its pages, and tells whether its session bus is still
// there, when asked through a file.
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
#include "own_display.h"
#include "self_copy.h"
#include "test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Set in the copy that plays the tray host: the folder of its files "ready", "ask" and "answer".
constexpr const char* kHostFolder = "OSTREL_HANGUP_TEST_FOLDER";

// ---- the tray host's side (runs in the copy) ----

// The program's session bus as it took it at its start: "open", "closed" or "none".
std::string bus_state(GDBusConnection* bus) {
  if (bus == nullptr) return "none";
  return g_dbus_connection_is_closed(bus) ? "closed" : "open";
}

// Asks both pages for 6 * 7 and writes "settings=… main=… bus=…" into `file` (through a temporary
// and a rename, so that the file is whole once there); a failed evaluation writes its text.
void answer_into(const AppHandle& app, GDBusConnection* bus, fs::path file, std::function<void()> then = {}) {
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
      testsupport::write_file(temporary,
                              "settings=" + answers->settings + " main=" + answers->main + " bus=" + bus_state(bus));
      fs::rename(temporary, file);
      if (then) then();
    });
  }
}

// Polled on the main loop: "ready" once both pages answer, then an "answer" each time "ask" is
// there (the file "ask" taken away first).
struct Asker {
  AppHandle app;
  GDBusConnection* bus;  // the program's own, held since its start (null without one)
  fs::path folder;
  bool asked = false;
  bool ready = false;
};

gboolean poll_asker(gpointer data) {
  auto* asker = static_cast<Asker*>(data);
  if (asker->asked) return G_SOURCE_CONTINUE;
  if (!asker->ready) {
    asker->asked = true;
    answer_into(asker->app, asker->bus, asker->folder / "probe", [asker] {
      asker->asked = false;
      if (testsupport::read_file(asker->folder / "probe").starts_with("settings=42 main=42 ")) {
        asker->ready = true;
        testsupport::write_file(asker->folder / "ready", "");
      }
    });
    return G_SOURCE_CONTINUE;
  }
  std::error_code none;
  if (!fs::remove(asker->folder / "ask", none)) return G_SOURCE_CONTINUE;
  asker->asked = true;
  answer_into(asker->app, asker->bus, asker->folder / "answer", [asker] { asker->asked = false; });
  return G_SOURCE_CONTINUE;
}

TEST(HostUnderNohup, PlaysTheProgram) {
  const char* folder = std::getenv(kHostFolder);
  if (!folder || !testsupport::in_self_copy()) GTEST_SKIP() << "runs only as the tray host of the test below";
  program_main([folder = fs::path(folder)](platform::gui::AppOptions& options) {
    options.setup = [inner = std::move(options.setup), folder](const AppHandle& app) -> platform::Status {
      if (inner)
        if (auto set_up = inner(app); !set_up) return set_up;
      // The connection that the program took at its start (the shared one), to tell whether its
      // bus went away. Both live as long as the program, which ends without destroying them.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      g_timeout_add(100, poll_asker, new Asker{app, bus, folder});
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

// The host's answer to one more question, once it has answered; empty when it does not in time.
std::string ask(const fs::path& folder) {
  fs::remove(folder / "answer");
  testsupport::write_file(folder / "ask", "");
  return wait_file(folder / "answer", 90s) ? testsupport::read_file(folder / "answer") : "";
}

TEST(HostUnderNohup, AHangUpToItsGroupOrTheEndOfItsBusChangesNothingAndATerminationEndsItAll) {
  if (testsupport::in_self_copy()) GTEST_SKIP() << "the host's own run";
  struct Case {
    const char* what;
    bool own_display;  // a display without a session bus, else a bus of the test's
    bool end_bus;      // else a hang-up to the host's group
  };
  for (const Case& c : {Case{"a hang-up, with a session bus", false, false},
                        Case{"a hang-up, on a display without a session bus", true, false},
                        Case{"the end of its session bus", false, true}}) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const fs::path exe = dir / "ostrel";
    testsupport::copy_self(exe);
    fs::create_directory(dir / "resources");
    fs::create_directory(dir / "run");
    std::optional<testsupport::BackgroundProcess> bus;
    // Ended by its own signal whichever way the case ends, so that it removes its socket file.
    struct EndBus {
      std::optional<testsupport::BackgroundProcess>& bus;
      ~EndBus() {
        if (bus) bus->end(SIGTERM);
      }
    } end_bus{bus};
    std::optional<testing::OwnDisplay> display;
    // As a shell with job control starts `nohup ostrel &`: a process group of its own, the signals
    // at their defaults, and nohup ignoring the hang-up.
    std::vector<std::string> argv{"setsid", "env", "--default-signal=INT,HUP,TERM"};
    if (c.own_display) {
      display.emplace();
      ASSERT_FALSE(display->name().empty()) << "the X server did not start";
      argv.insert(argv.end(), {"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "NO_AT_BRIDGE", "DISPLAY=" + display->name()});
    } else {
      bus.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
                  testsupport::CommandOptions{.timeout_seconds = 30});
      ASSERT_FALSE(bus->first_line().empty()) << "the bus did not start";
      argv.insert(argv.end(), {"DBUS_SESSION_BUS_ADDRESS=" + bus->first_line(), "NO_AT_BRIDGE=1"});
    }
    argv.insert(argv.end(), {"XDG_RUNTIME_DIR=" + (dir / "run").string(), testsupport::self_copy_mark(),
                             std::string(kHostFolder) + "=" + dir.path().string(), "nohup", exe.string(),
                             "--gtest_filter=HostUnderNohup.PlaysTheProgram", "--gtest_color=no"});
    testsupport::BackgroundProcess host(argv, {.timeout_seconds = 0});
    const int pid = host.pid();
    ASSERT_TRUE(wait_file(dir / "ready", 180s)) << "the pages never answered";
    const std::vector<int> engine = testing::engine_processes(pid);
    ASSERT_GE(engine.size(), 2u);
    for (int p : engine) EXPECT_TRUE(testing::signal_in(p, "SigBlk", SIGHUP)) << p;
    const fs::path icon = dir / "run" / ("ostrel-tray-" + std::to_string(pid)) / "icon.png";
    EXPECT_TRUE(fs::exists(icon));
    std::vector<int> started_for_display;
    if (display) {
      const auto started = display->started_for(pid);
      ASSERT_TRUE(testing::runs(started, "dbus-launch")) << "no session bus was started for the display";
      ASSERT_TRUE(testing::runs(started, "dbus-daemon"));
      // A hang-up to the host's group reaches none of them: the launcher, which ends its bus on a
      // hang-up, would otherwise.
      for (const auto& p : started) {
        started_for_display.push_back(p.pid);
        EXPECT_NE(p.group, pid) << p.command << " is in the host's process group";
      }
    }

    std::string expected = "settings=42 main=42 bus=open";
    if (c.end_bus) {
      ASSERT_EQ(::kill(bus->pid(), SIGTERM), 0);
      ASSERT_TRUE(testsupport::all_end({bus->pid()}, 60s));
      expected = "settings=42 main=42 bus=closed";
    } else {
      ASSERT_EQ(::kill(-pid, SIGHUP), 0);
    }
    // Asked after the hang-up went out: a page's process that answers has taken it and lives on.
    // Asked until the host has seen its bus go, and once more after, so that its answer comes
    // after what the bus's end brought.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::string answer = ask(dir.path());
    while (answer != expected && answer.ends_with("bus=open") && std::chrono::steady_clock::now() < deadline)
      answer = ask(dir.path());
    if (c.end_bus) answer = ask(dir.path());
    EXPECT_EQ(answer, expected) << "the pages did not answer as they did before";
    EXPECT_FALSE(host.poll_exit());
    for (int p : engine) EXPECT_FALSE(testsupport::process_ended(p)) << p;
    for (int p : started_for_display) EXPECT_FALSE(testsupport::process_ended(p)) << p;
    EXPECT_TRUE(fs::exists(icon));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    std::optional<int> ended;
    while (!(ended = host.poll_exit()) && std::chrono::steady_clock::now() < deadline + 120s)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ended, 128 + SIGTERM);
    for (int p : engine) EXPECT_TRUE(testsupport::process_ended(p)) << p;
    for (int p : testing::running_group_members(pid))
      ADD_FAILURE() << "in the host's group: " << testing::describe_process(p);
    EXPECT_FALSE(fs::exists(icon));
    if (display) {
      // What the bus library started ends with the display, as the host has gone.
      display->end(60s);
      EXPECT_TRUE(testsupport::all_end(started_for_display, 60s)) << "something started for the display outlived it";
    }
  }
}

}  // namespace
}  // namespace ostrel
