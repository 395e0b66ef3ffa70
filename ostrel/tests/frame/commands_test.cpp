/*
 * Tests the command layer that serves the settings pages. program_commands builds the program's
 * table of named commands, and dispatch_command looks up a call's name in a CommandTable. For a
 * known name it decodes the JSON arguments by their declared names, runs the body and answers
 * through the call's reply callback. A recording table with the same names and argument types
 * replaces the real bodies, so decoding and result encoding can be checked without touching files
 * or the scheduler. Entries wrapped by on_worker_thread run elsewhere when an application is
 * running and reply on the main loop; without one they run in place.
 */
#include "frame/commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/paths.h"
#include "fake_app.h"
#include "scheduler/update_jobs.h"
#include "wiring.h"

namespace ostrel {
namespace {

using platform::gui::CommandCall;

// Holds the single reply a call receives; answered stays false when dispatch declines the call.
struct Recorder {
  bool answered = false;
  bool ok = false;
  Json value;
};

// The call comes from the "settings" window. Its reply holds r by reference, so r must outlive the
// call and any reply delivered later from a worker.
CommandCall make_call(const std::string& name, Json args, Recorder& r) {
  CommandCall call{name, std::move(args), "settings", nullptr};
  call.reply = [&r](bool ok, Json v) {
    // A second reply fails the test, which is how every test here checks that a call is answered
    // at most once.
    EXPECT_FALSE(r.answered) << "replied twice";
    r.answered = true;
    r.ok = ok;
    r.value = std::move(v);
  };
  return call;
}

// One line per run of a recording body that takes arguments, so tests can check both the decoded
// values and that refused calls never reached a body.
struct Calls {
  std::vector<std::string> seen;
};

// The program's table with every body replaced by one that records its arguments; the argument
// names and types stay the program's own.
CommandTable recording_commands(Calls& calls) {
  using Text = std::string;
  CommandTable t;
  // Bodies without arguments use command(f). Those with arguments give command<Types...> their
  // argument names in order, and dispatch uses these names to pick values from the JSON object.
  t["get_overlay_flags"] = command([&](const AppHandle&) -> Result<OverlayFlags> { return OverlayFlags{true, false}; });
  t["set_overlay_flags"] =
      command<bool, bool>({"analysis", "minutes"}, [&](const AppHandle&, bool a, bool m) -> Result<void> {
        calls.seen.push_back(fmt::format("set_overlay_flags {} {}", a, m));
        return {};
      });
  // Fails on purpose so the error path of a string result is covered; the failure text becomes the
  // reply value.
  t["get_ini_content"] =
      command([](const AppHandle&) -> Result<std::string> { return platform::fail("No such file (os error 2)"); });
  t["ensure_tdx_path_configured"] = command([](const AppHandle&) -> Result<TdxPathStatus> {
    return TdxPathStatus{"D:\\tdx", true, ""};
  });
  t["set_new_tdx_path"] = command<Text>({"newPath"}, [&](const AppHandle&, const Text& p) -> Result<TdxPathStatus> {
    calls.seen.push_back("set_new_tdx_path " + p);
    return TdxPathStatus{p, true, ""};
  });
  t["set_autostart"] = command<bool>({"enable"}, [&](const AppHandle&, bool e) -> Result<std::string> {
    calls.seen.push_back(fmt::format("set_autostart {}", e));
    return "✓ 已启用开机自动启动";
  });
  t["check_autostart"] = command([](const AppHandle&) -> Result<bool> { return false; });
  t["get_announcement"] = command([](const AppHandle&) -> Result<AnnouncementView> {
    return AnnouncementView{"t", "c"};
  });
  t["get_advertisement_data_url"] =
      command([](const AppHandle&) -> Result<std::string> { return "data:image/png;base64,"; });
  t["open_ad_url"] = command<Text>({"baseUrl"}, [&](const AppHandle&, const Text& u) -> Result<void> {
    calls.seen.push_back("open_ad_url " + u);
    return {};
  });
  t["get_latest_db_date"] = command([](const AppHandle&) -> Result<std::string> { return ""; });
  t["get_sync_log"] = command([](const AppHandle&) -> Result<std::string> { return "log"; });
  t["manual_update_all_data"] =
      command([](const AppHandle&) -> Result<std::string> { return platform::fail("更新或同步已在进行中，请稍候。"); });
  return t;
}

// Both name lists are taken in the tables' iteration order, so the tables must agree on names and
// on order, not just on the set of names.
TEST(ProgramCommands, ServesTheThirteenNamesOfTheRecordingTable) {
  Calls calls;
  HostServices host;
  std::vector<std::string> program, recording;
  for (const auto& [name, handler] : program_commands(host)) program.push_back(name);
  for (const auto& [name, handler] : recording_commands(calls)) recording.push_back(name);
  EXPECT_EQ(program.size(), 13u);
  EXPECT_EQ(program, recording);
}

// A failing body replies ok=false with its text as a JSON string, and Result<void> encodes as
// null. For example, set_overlay_flags with analysis=false and minutes=true replies null and logs
// "set_overlay_flags false true".
TEST(DispatchCommand, EncodesEachResultKind) {
  struct Case {
    std::string name;
    Json args;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"get_overlay_flags", Json::object(), true, R"j({"analysis":true,"minutes":false})j"},
      {"set_overlay_flags", {{"analysis", false}, {"minutes", true}}, true, "null"},
      {"get_ini_content", Json::object(), false, R"j("No such file (os error 2)")j"},
      {"ensure_tdx_path_configured", Json::object(), true, R"j({"path":"D:\\tdx","is_valid":true,"error_msg":""})j"},
      {"set_new_tdx_path", {{"newPath", "E:\\new"}}, true, R"j({"path":"E:\\new","is_valid":true,"error_msg":""})j"},
      {"set_autostart", {{"enable", true}}, true, R"j("✓ 已启用开机自动启动")j"},
      {"check_autostart", Json::object(), true, "false"},
      {"get_announcement", Json::object(), true, R"j({"title":"t","content":"c"})j"},
      {"get_advertisement_data_url", Json::object(), true, R"j("data:image/png;base64,")j"},
      {"open_ad_url", {{"baseUrl", "https://ad.test/?a=1"}, {"extra", 5}}, true, "null"},
      {"get_latest_db_date", Json::object(), true, R"j("")j"},
      {"get_sync_log", Json::object(), true, R"j("log")j"},
      {"manual_update_all_data", Json::object(), false, R"j("更新或同步已在进行中，请稍候。")j"},
  };
  Calls calls;
  const CommandTable bodies = recording_commands(calls);
  for (const Case& c : cases) {
    Recorder r;
    CommandCall call = make_call(c.name, c.args, r);
    ASSERT_TRUE(dispatch_command(AppHandle(), call, bodies)) << c.name;
    ASSERT_TRUE(r.answered) << c.name;
    EXPECT_EQ(r.ok, c.ok) << c.name;
    // Both sides are dumped so the spacing of the expected literal does not matter.
    EXPECT_EQ(r.value.dump(), Json::parse(c.json).dump()) << c.name;
  }
  // Only bodies with arguments log. The "extra" key sent to open_ad_url is ignored, since its log
  // line holds just the URL.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"set_overlay_flags false true", "set_new_tdx_path E:\\new",
                                                  "set_autostart true", "open_ad_url https://ad.test/?a=1"}));
}

// Each message names the argument and the command, then gives the decoder's reason: a missing key
// or a wrong JSON type.
TEST(DispatchCommand, RefusesBadArgumentsBeforeTheBodyRuns) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"set_autostart", Json::object(),
       "invalid args `enable` for command `set_autostart`: command set_autostart missing required key enable"},
      {"set_overlay_flags",
       {{"analysis", "true"}, {"minutes", true}},
       "invalid args `analysis` for command `set_overlay_flags`: invalid type: string \"true\", expected a boolean"},
      {"set_overlay_flags",
       {{"analysis", true}},
       "invalid args `minutes` for command `set_overlay_flags`: command set_overlay_flags missing required key "
       "minutes"},
      {"set_new_tdx_path",
       {{"newPath", 5}},
       "invalid args `newPath` for command `set_new_tdx_path`: invalid type: integer `5`, expected a string"},
      {"set_new_tdx_path",
       {{"new_path", "D:\\x"}},
       "invalid args `newPath` for command `set_new_tdx_path`: command set_new_tdx_path missing required key "
       "newPath"},
      {"open_ad_url",
       {{"baseUrl", nullptr}},
       "invalid args `baseUrl` for command `open_ad_url`: invalid type: null, expected a string"},
  };
  Calls calls;
  HostServices host;
  // The program's table too: its argument names are the ones the pages send.
  for (const CommandTable& bodies : {recording_commands(calls), program_commands(host)}) {
    for (const Case& c : cases) {
      Recorder r;
      CommandCall call = make_call(c.name, c.args, r);
      ASSERT_TRUE(dispatch_command(AppHandle(), call, bodies));
      EXPECT_FALSE(r.ok) << c.name;
      EXPECT_EQ(r.value, Json(c.error));
    }
  }
  // No recording body ran, so the arguments were checked before any body was entered.
  EXPECT_TRUE(calls.seen.empty());
}

TEST(DispatchCommand, DeclinesUnknownNamesWithoutReplying) {
  Calls calls;
  const CommandTable bodies = recording_commands(calls);
  // Lookup is exact: a different case, a trailing space or an empty name all miss, and dispatch
  // returns false without replying.
  for (const char* name : {"greet", "Get_Sync_Log", "get_sync_log ", ""}) {
    Recorder r;
    CommandCall call = make_call(name, Json::object(), r);
    EXPECT_FALSE(dispatch_command(AppHandle(), call, bodies)) << name;
    EXPECT_FALSE(r.answered);
  }
}

TEST(DispatchCommand, TheUpdateCommandsReachTheSchedulersBodies) {
  HostServices host;
  const CommandTable bodies = program_commands(host);
  const auto log = data_dir() / "sync_log.ini";
  // Reads the real data directory, so this check runs only when the log file is absent; the error
  // text ends with the file's path.
  if (!std::filesystem::exists(log)) {
    Recorder r;
    CommandCall call = make_call("get_sync_log", Json::object(), r);
    ASSERT_TRUE(dispatch_command(AppHandle(), call, bodies));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json("错误: 无法读取日志文件\n" + log.string()));
  }
  // With the process's busy flag held, the manual command refuses without starting anything.
  ASSERT_TRUE(take_busy_flag(host.update_busy));
  Recorder r;
  CommandCall call = make_call("manual_update_all_data", Json::object(), r);
  ASSERT_TRUE(dispatch_command(AppHandle(), call, bodies));
  // The flag is released right after dispatch. The command is not on a worker line, so its reply
  // has already been recorded.
  host.update_busy = false;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("更新或同步已在进行中，请稍候。"));
}

// Exactly these two names are marked to run on a worker; every other entry runs on the calling
// thread.
TEST(DispatchCommand, TheDatabaseCommandsAreAnsweredOffTheMainThread) {
  HostServices host;
  const CommandTable program = program_commands(host);
  for (const auto& [name, entry] : program)
    EXPECT_EQ(entry.on_worker, name == "get_latest_db_date" || name == "get_sync_log") << name;
}

// Runs the posted tasks until `done` or a few seconds pass.
void drain_until(testsupport::FakeGuiBackend& b, const std::function<bool()>& done) {
  // The ten-second bound keeps a lost reply from hanging the test; the caller's assertion then
  // reports it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < until) {
    // Posted tasks run on this thread, which is where replies from worker bodies are delivered.
    b.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The body blocks until the test releases it, which shows that the main loop keeps draining while
// the body is pending.
TEST(DispatchCommand, AWorkerLineRunsItsBodyElsewhereAndRepliesOnceFromTheMainLoop) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the worker thread writes it and the test thread reads it.
  std::atomic<std::thread::id> body_thread;
  CommandTable table;
  table["get_latest_db_date"] = on_worker_thread(command([&](const AppHandle&) -> Result<std::string> {
    body_thread = std::this_thread::get_id();
    released.wait();
    return "2026-12-11";
  }));
  testsupport::FakeGuiBackend backend;
  testing::with_fake_app(backend, [&](const AppHandle& app, testsupport::FakeGuiBackend& b) {
    Recorder r;
    std::thread::id reply_thread;
    CommandCall call = make_call("get_latest_db_date", Json::object(), r);
    auto inner = call.reply;
    // Records the thread that delivers the reply, then forwards to the Recorder's reply.
    call.reply = [&, inner](bool ok, Json v) {
      reply_thread = std::this_thread::get_id();
      inner(ok, std::move(v));
    };
    ASSERT_TRUE(dispatch_command(app, call, table));
    // The main loop goes on while the body waits.
    for (int i = 0; i < 20; ++i) {
      b.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(r.answered);
    release.set_value();
    drain_until(b, [&] { return r.answered; });
    ASSERT_TRUE(r.answered);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, Json("2026-12-11"));
    // The body ran on another thread, while the reply came on the thread that drains the loop.
    EXPECT_NE(body_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(reply_thread, std::this_thread::get_id());
  });
}

// Three failure kinds: a failed Result keeps its text, a thrown std::exception gives its what()
// text, and any other thrown value gives "command <name> failed".
TEST(DispatchCommand, AWorkerBodyThatFailsOrThrowsIsStillAnsweredOnce) {
  struct Case {
    std::string name;
    CommandHandler handler;
    std::string error;
  };
  const Case cases[] = {
      {"fails", command([](const AppHandle&) -> Result<std::string> { return platform::fail("预编译失败: x"); }),
       "预编译失败: x"},
      {"throws", command([](const AppHandle&) -> Result<std::string> { throw std::runtime_error("disk gone"); }),
       "disk gone"},
      {"throws_other", command([](const AppHandle&) -> Result<std::string> { throw 5; }),
       "command throws_other failed"},
  };
  for (const Case& c : cases) {
    CommandTable table;
    table[c.name] = on_worker_thread(c.handler);
    testsupport::FakeGuiBackend backend;
    testing::with_fake_app(backend, [&](const AppHandle& app, testsupport::FakeGuiBackend& b) {
      Recorder r;
      CommandCall call = make_call(c.name, Json::object(), r);
      ASSERT_TRUE(dispatch_command(app, call, table));
      drain_until(b, [&] { return r.answered; });
      ASSERT_TRUE(r.answered) << c.name;
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.value, Json(c.error));
      // Nothing more arrives later.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      b.drain();
    });
  }
}

// A default AppHandle has no running application, so the worker entry runs synchronously and has
// answered by the time dispatch returns.
TEST(DispatchCommand, AWorkerLineWithoutARunningApplicationRunsInPlace) {
  CommandTable table;
  table["get_sync_log"] = on_worker_thread(command([](const AppHandle&) -> Result<std::string> { return "log"; }));
  Recorder r;
  CommandCall call = make_call("get_sync_log", Json::object(), r);
  ASSERT_TRUE(dispatch_command(AppHandle(), call, table));
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.value, Json("log"));
}

// A lone 0xFF byte is not valid UTF-8. The reply fails with a string value, and only its type is
// checked, not its exact text.
TEST(ReplyCommandResult, ATextThatIsNotUtf8IsRejectedWithTheEncodersText) {
  Recorder r;
  CommandCall call = make_call("get_ini_content", Json::object(), r);
  reply_command_result(call, Json(std::string("\xFF")));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.is_string());
}

}  // namespace
}  // namespace ostrel
