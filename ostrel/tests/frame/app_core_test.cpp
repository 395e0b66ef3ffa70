// The application layer's routing, grants and events, on a back-end without a display, with the
// program's own configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "app_main.h"
#include "fake_gui_backend.h"
#include "frame/app_context.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using testsupport::FakeGuiBackend;

// Parsing the reply compares by value, so key order and spacing in the back-end's text do not
// matter.
Json reply_of(const std::string& text) { return Json::parse(text); }

// The program's table with two commands replaced by fixed results, so the routing tests know each
// reply in advance: one success and one failure.
CommandTable test_commands(HostServices& host) {
  CommandTable t = program_commands(host);
  t["get_latest_db_date"] = command([](const AppHandle&) -> Result<std::string> { return "2026-12-11"; });
  t["check_autostart"] = command([](const AppHandle&) -> Result<bool> { return platform::fail("无法获取用户目录"); });
  return t;
}

// Same fixture as the program's application test, but with the fixed commands.
class Application : public ::testing::Test {
 protected:
  HostServices host;
  FakeGuiBackend backend;
  int setups = 0;

  platform::Result<int> run(std::function<void(FakeGuiBackend&)> script) {
    auto options = application_options(host, build_app_context(), test_commands(host), {});
    options.setup = [this](const AppHandle&) -> platform::Status {
      ++setups;
      return {};
    };
    backend.script = std::move(script);
    return platform::gui::run_app(std::move(options), backend);
  }
};

TEST_F(Application, CreatesBothWindowsInOrderThenSetsUp) {
  ASSERT_TRUE(run([](FakeGuiBackend&) {}));
  EXPECT_THAT(backend.order, ElementsAre("main", "settings"));
  EXPECT_FALSE(backend.windows["main"].visible);
  EXPECT_TRUE(backend.windows["settings"].visible);
  EXPECT_EQ(backend.windows["settings"].spec.title, "Ostrelview v1.20");
  EXPECT_EQ(setups, 1);
}

TEST_F(Application, RoutesOwnCommandsFrameworkCommandsAndUnknownNames) {
  run([](FakeGuiBackend& b) {
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"get_latest_db_date","args":{}})")),
              Json::parse(R"({"ok":true,"value":"2026-12-11"})"));
    // A message without "args" still reaches its command, and a command's failure comes back as ok
    // false with its message.
    EXPECT_EQ(reply_of(b.call("settings", R"({"cmd":"check_autostart"})")),
              Json::parse(R"({"ok":false,"error":"无法获取用户目录"})"));
    EXPECT_EQ(reply_of(b.call("settings", R"({"cmd":"greet","args":{}})"))["error"], "Command greet not found");
    // An upper-case name gets the same not-found reply as an unknown one.
    EXPECT_EQ(reply_of(b.call("settings", R"({"cmd":"GET_SYNC_LOG","args":{}})"))["error"],
              "Command GET_SYNC_LOG not found");
    EXPECT_EQ(reply_of(b.call("settings", R"({"cmd":"plugin:window|close","args":{}})"))["error"],
              "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"plugin:opener|open_url","args":{"url":"https://x.test"}})"))["error"],
              "Command plugin:opener|open_url not allowed by ACL");
    // A page that is not the application's own gets no bridge, not even for its own commands.
    EXPECT_EQ(reply_of(b.call("settings", R"({"cmd":"get_latest_db_date","args":{}})", false))["error"],
              "Command get_latest_db_date not allowed by ACL");
  });
}

TEST_F(Application, PagesOfBothWindowsMayShowHideAndQueryWindows) {
  run([](FakeGuiBackend& b) {
    // `show` with a label acts on that window; `hide` without one acts on the calling window, here
    // settings.
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"plugin:window|show","args":{"label":"main"}})"))["ok"], true);
    EXPECT_TRUE(b.windows["main"].visible);
    EXPECT_EQ(reply_of(b.call("settings", R"({"cmd":"plugin:window|hide","args":{}})"))["ok"], true);
    EXPECT_FALSE(b.windows["settings"].visible);
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"plugin:window|title","args":{"label":"settings"}})"))["value"],
              "Ostrelview v1.20");
    EXPECT_EQ(
        reply_of(b.call("main", R"({"cmd":"plugin:window|set_size","args":{"value":{"width":5,"height":6}}})"))["ok"],
        true);
  });
}

// Sizes and positions must be integers within the 32-bit signed range; each refusal carries the
// same "invalid args" message.
TEST_F(Application, WindowSizesAndPositionsOutsideTheIntegerRangeAreRefused) {
  run([](FakeGuiBackend& b) {
    struct Case {
      const char* command;
      const char* value;
      bool ok;
    };
    // The first two cases sit exactly on the range ends and pass; one past either end, a large
    // float, a fraction, the largest unsigned 64-bit value and a string are all refused.
    const Case cases[] = {
        {"set_size", R"({"width":2147483647,"height":1})", true},
        {"set_position", R"({"x":-2147483648,"y":-5})", true},
        {"set_size", R"({"width":2147483648,"height":1})", false},
        {"set_position", R"({"x":1,"y":-2147483649})", false},
        {"set_position", R"({"x":1e10,"y":0})", false},
        {"set_size", R"({"width":-1e300,"height":1})", false},
        {"set_size", R"({"width":2147483647.5,"height":1})", false},
        {"set_size", R"({"width":18446744073709551615,"height":1})", false},
        {"set_size", R"({"width":"1","height":1})", false},
    };
    for (const Case& c : cases) {
      const std::string command = std::string("plugin:window|") + c.command;
      // Doubled braces are fmt's literal braces, so the message reads
      // {"cmd":"plugin:window|set_size","args":{"value":{...}}}.
      const Json reply = reply_of(b.call("settings", fmt::format(R"({{"cmd":"{}","args":{{"value":{}}}}})", command,
                                                                 c.value)));
      EXPECT_EQ(reply["ok"], c.ok) << c.value;
      if (!c.ok) {
        EXPECT_EQ(reply.value("error", ""), "invalid args for command " + command) << c.value;
      }
    }
  });
}

// A message {"cmd":...,"args":{"a":[[...]]}} nested `depth` levels deep in all.
std::string nested_message(std::size_t depth) {
  // The outer object and "args" make two levels, so depth 128 yields 126 opening and 126 closing
  // brackets; depth must be at least 2.
  return R"({"cmd":"get_latest_db_date","args":{"a":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') +
         "}}";
}

TEST_F(Application, DeeplyNestedMessagesAreRefusedWithOneReplyEach) {
  run([](FakeGuiBackend& b) {
    // At depth 128 the message is accepted and the command ignores the extra argument.
    EXPECT_EQ(reply_of(b.call("settings", nested_message(128))), Json::parse(R"({"ok":true,"value":"2026-12-11"})"));
    // From 129 on, refusal comes with one reply, whether the depth is just past the limit or a
    // million levels.
    for (std::size_t depth : {129u, 100000u, 1000000u}) {
      int replies = 0;
      std::string answer;
      // Calling page_message directly counts how often the reply callback runs, which `call` would
      // hide.
      b.callbacks.page_message("settings", true, nested_message(depth), [&](std::string r) {
        ++replies;
        answer = std::move(r);
      });
      EXPECT_EQ(replies, 1) << depth;
      EXPECT_EQ(reply_of(answer), Json::parse(R"({"ok":false,"error":"command message nested too deeply"})")) << depth;
    }
    // An event's payload is as deep as a page may send.
    const std::string deep_event = R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" +
                                   std::string(100000, '[') + std::string(100000, ']') + "}}";
    // The depth limit applies to the whole message, so an event with a deep payload is refused;
    // after draining, no window has received it.
    EXPECT_EQ(reply_of(b.call("settings", deep_event))["ok"], false);
    b.drain();
    EXPECT_TRUE(b.windows["main"].delivered.empty());
  });
}

// Only a web address opens; a file URL, a bare path, a script URL and an empty string are refused,
// and opened_urls records just the one that was opened.
TEST_F(Application, ShellOpenAcceptsOnlyWebAddresses) {
  run([](FakeGuiBackend& b) {
    EXPECT_EQ(
        reply_of(b.call("settings", R"({"cmd":"plugin:shell|open","args":{"path":"https://example.test/a"}})"))["ok"],
        true);
    for (const char* path : {"file:///etc/passwd", "/bin/sh", "javascript:alert(1)", ""}) {
      const std::string message = Json{{"cmd", "plugin:shell|open"}, {"args", {{"path", path}}}}.dump();
      EXPECT_EQ(reply_of(b.call("settings", message))["ok"], false) << path;
    }
    EXPECT_THAT(b.opened_urls, ElementsAre("https://example.test/a"));
  });
}

TEST_F(Application, EventsFromAnyThreadReachEveryWindow) {
  run([](FakeGuiBackend& b) {
    // This reply only shows that listening is granted; the emit below reaches every window
    // regardless.
    EXPECT_EQ(reply_of(b.call("settings", R"({"cmd":"plugin:event|listen","args":{"event":"update_event"}})"))["ok"],
              true);
    AppHandle app;
    // The handle reaches the core through the setup callback in the program; here through a call.
    b.callbacks.page_message("settings", true, R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":1}})",
                             [](std::string) {});
    // Emitted events are queued for the main loop and are delivered only when the loop drains
    // them.
    b.drain();
    for (auto& [label, w] : b.windows) ASSERT_EQ(w.delivered.size(), 1u) << label;
    // An event emitted from a page goes to all windows with a null target.
    EXPECT_EQ(Json::parse(b.windows["main"].delivered[0]), Json::parse(R"({"event":"x","target":null,"payload":1})"));
  });
}

// The handle is captured in set-up, as the program captures it, and then used from another thread.
TEST_F(Application, AHandleEmitsFromAnotherThreadToTheMainLoop) {
  auto options = application_options(host, build_app_context(), test_commands(host), {});
  AppHandle captured;
  options.setup = [&](const AppHandle& app) -> platform::Status {
    captured = app;
    return {};
  };
  backend.script = [&](FakeGuiBackend& b) {
    // emit_to only queues from the worker: right after join, nothing has been delivered yet.
    std::thread worker([&] { captured.emit_to("settings", "update_completed", Json{{"ok", true}}); });
    worker.join();
    EXPECT_TRUE(b.windows["main"].delivered.empty());  // nothing runs before the loop takes it
    b.drain();
    for (auto& [label, w] : b.windows) {
      ASSERT_EQ(w.delivered.size(), 1u) << label;
      // Every window, main included, receives the event, and the target field names settings.
      EXPECT_EQ(Json::parse(w.delivered[0])["target"], "settings");
    }
    // exit ends the loop, and run_app returns the code given here.
    captured.exit(0);
  };
  auto code = platform::gui::run_app(std::move(options), backend);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST_F(Application, ClosingAWindowHidesIt) {
  run([](FakeGuiBackend& b) {
    platform::gui::WindowEvent close{"settings", platform::gui::WindowEventKind::close_requested};
    b.callbacks.window_event(close);
    // prevent_default keeps the close from destroying the window; the handler hides it instead.
    EXPECT_TRUE(close.prevent_default);
    EXPECT_FALSE(b.windows["settings"].visible);
    EXPECT_TRUE(b.windows.contains("settings"));
  });
}

}  // namespace
}  // namespace ostrel
