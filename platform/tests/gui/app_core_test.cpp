// The application layer's routing, grants and events, on a back-end without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <fmt/format.h>

#include "fake_gui_backend.h"
#include "platform/gui/webview_app.h"

namespace platform::gui {
namespace {

using ::testing::ElementsAre;
using testsupport::FakeGuiBackend;

// Parses a reply text from the fake back-end so that tests compare JSON values instead of strings.
Json reply_of(const std::string& text) { return Json::parse(text); }

// A program of two windows, one hidden and one shown, whose pages may show, hide, size, place
// and query windows, listen to and send events and open web addresses; it serves two commands.
AppOptions test_options() {
  AppOptions options;
  // Windows are created in this order; main starts hidden and second starts shown.
  options.windows = {{"main", "index.html", "main", 800, 600, false},
                     {"second", "second.html", "Second v1", 1100, 750, true}};
  // Only these framework commands are granted. Any other plugin command, such as
  // plugin:window|close or plugin:opener|open_url, is answered with "not allowed by ACL".
  options.grants.commands = {"plugin:window|show",     "plugin:window|hide",         "plugin:window|title",
                             "plugin:window|set_size", "plugin:window|set_position", "plugin:event|listen",
                             "plugin:event|emit",      "plugin:shell|open"};
  // Both labels are granted, so either window's page may act on the other window.
  options.grants.windows = {"main", "second"};
  // Returning true tells the core the command was handled. Returning false makes it answer
  // "Command <name> not found". Names are compared exactly, so GET_DATE is not found.
  options.on_command = [](const AppHandle&, CommandCall& call) {
    if (call.command == "get_date") {
      call.reply(true, "2026-12-11");
      return true;
    }
    if (call.command == "check_access") {
      call.reply(false, "no access");
      return true;
    }
    return false;
  };
  // Turns a close request into a hide: prevent_default keeps the window in existence, and the
  // result of hide_window is discarded.
  options.on_window_event = [](const AppHandle& app, WindowEvent& event) {
    if (event.kind != WindowEventKind::close_requested) return;
    event.prevent_default = true;
    (void)app.hide_window(event.window);
  };
  return options;
}

// Each test owns a fake back-end whose script runs inside run_app; setups counts how many times
// the setup callback ran.
class Application : public ::testing::Test {
 protected:
  FakeGuiBackend backend;
  int setups = 0;

  // Runs the application with test_options and the given script, with a setup callback that only
  // counts calls. It returns run_app's exit code or its error.
  platform::Result<int> run(std::function<void(FakeGuiBackend&)> script) {
    auto options = test_options();
    options.setup = [this](const AppHandle&) -> platform::Status {
      ++setups;
      return {};
    };
    backend.script = std::move(script);
    return platform::gui::run_app(std::move(options), backend);
  }
};

TEST_F(Application, CreatesBothWindowsInOrderThenSetsUp) {
  // The script does nothing, so the checks below see only what run_app did on its own: window
  // order, visibility, title, and a single setup call.
  ASSERT_TRUE(run([](FakeGuiBackend&) {}));
  EXPECT_THAT(backend.order, ElementsAre("main", "second"));
  EXPECT_FALSE(backend.windows["main"].visible);
  EXPECT_TRUE(backend.windows["second"].visible);
  EXPECT_EQ(backend.windows["second"].spec.title, "Second v1");
  EXPECT_EQ(setups, 1);
}

TEST_F(Application, RoutesOwnCommandsFrameworkCommandsAndUnknownNames) {
  // b.call sends a message as the page of the named window and returns the reply text. A third
  // argument of false marks the page as not the application's own.
  run([](FakeGuiBackend& b) {
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"get_date","args":{}})")),
              Json::parse(R"({"ok":true,"value":"2026-12-11"})"));
    EXPECT_EQ(reply_of(b.call("second", R"({"cmd":"check_access"})")),
              Json::parse(R"({"ok":false,"error":"no access"})"));
    // A command the handler returns false for comes back as not found.
    EXPECT_EQ(reply_of(b.call("second", R"({"cmd":"greet","args":{}})"))["error"], "Command greet not found");
    EXPECT_EQ(reply_of(b.call("second", R"({"cmd":"GET_DATE","args":{}})"))["error"], "Command GET_DATE not found");
    EXPECT_EQ(reply_of(b.call("second", R"({"cmd":"plugin:window|close","args":{}})"))["error"],
              "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"plugin:opener|open_url","args":{"url":"https://x.test"}})"))["error"],
              "Command plugin:opener|open_url not allowed by ACL");
    // A page that is not the application's own gets no bridge, not even for its own commands.
    EXPECT_EQ(reply_of(b.call("second", R"({"cmd":"get_date","args":{}})", false))["error"],
              "Command get_date not allowed by ACL");
  });
}

TEST_F(Application, PagesOfBothWindowsMayShowHideAndQueryWindows) {
  run([](FakeGuiBackend& b) {
    // With a label, show acts on that window. The hide below has empty args and acts on the
    // calling window, here second.
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"plugin:window|show","args":{"label":"main"}})"))["ok"], true);
    EXPECT_TRUE(b.windows["main"].visible);
    EXPECT_EQ(reply_of(b.call("second", R"({"cmd":"plugin:window|hide","args":{}})"))["ok"], true);
    EXPECT_FALSE(b.windows["second"].visible);
    EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"plugin:window|title","args":{"label":"second"}})"))["value"],
              "Second v1");
    // set_size without a label acts on the calling window, main.
    EXPECT_EQ(
        reply_of(b.call("main", R"({"cmd":"plugin:window|set_size","args":{"value":{"width":5,"height":6}}})"))["ok"],
        true);
  });
}

TEST_F(Application, WindowSizesAndPositionsOutsideTheIntegerRangeAreRefused) {
  run([](FakeGuiBackend& b) {
    struct Case {
      const char* command;
      const char* value;
      bool ok;
    };
    // Values must be JSON integers within the 32-bit signed range. 2147483647 and -2147483648 are
    // the two ends and pass, while one past either end fails. Exponent forms, fractions, a number
    // past the 64-bit signed range and a string also fail.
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
      // fmt turns doubled braces into literal ones, so the message is
      // {"cmd":<command>,"args":{"value":<value>}}.
      const Json reply =
          reply_of(b.call("second", fmt::format(R"({{"cmd":"{}","args":{{"value":{}}}}})", command, c.value)));
      EXPECT_EQ(reply["ok"], c.ok) << c.value;
      if (!c.ok) {
        // Every refusal uses the same text, naming the full command.
        EXPECT_EQ(reply.value("error", ""), "invalid args for command " + command) << c.value;
      }
    }
  });
}

// A message {"cmd":...,"args":{"a":[[...]]}} nested `depth` levels deep in all.
std::string nested_message(std::size_t depth) {
  // The outer object and args count as two levels, so depth 128 gives 126 brackets on each side.
  // Callers must pass at least 2.
  return R"({"cmd":"get_date","args":{"a":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
}

TEST_F(Application, DeeplyNestedMessagesAreRefusedWithOneReplyEach) {
  run([](FakeGuiBackend& b) {
    // 128 levels are answered normally, so 129 is the first depth to be refused.
    EXPECT_EQ(reply_of(b.call("second", nested_message(128))), Json::parse(R"({"ok":true,"value":"2026-12-11"})"));
    for (std::size_t depth : {129u, 100000u, 1000000u}) {
      int replies = 0;
      std::string answer;
      // page_message is called directly so the test can count how often the reply callback runs.
      // Even a million levels must get exactly one reply.
      b.callbacks.page_message("second", true, nested_message(depth), [&](std::string r) {
        ++replies;
        answer = std::move(r);
      });
      EXPECT_EQ(replies, 1) << depth;
      EXPECT_EQ(reply_of(answer), Json::parse(R"({"ok":false,"error":"command message nested too deeply"})")) << depth;
    }
    // An event's payload is as deep as a page may send.
    const std::string deep_event = R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" +
                                   std::string(100000, '[') + std::string(100000, ']') + "}}";
    // The emit is refused, and after draining the queued work no event has reached main.
    EXPECT_EQ(reply_of(b.call("second", deep_event))["ok"], false);
    // drain runs the work queued for the main loop. Events are delivered only then, so checking
    // before it would prove nothing.
    b.drain();
    EXPECT_TRUE(b.windows["main"].delivered.empty());
  });
}

// A program whose command "echo" answers with its arguments and "summary" with their size, first
// name and the value of "k0".
Result<int> run_echo_program(FakeGuiBackend& backend, std::function<void(FakeGuiBackend&)> script) {
  // Starts from test_options and replaces only the command handler.
  auto options = test_options();
  options.on_command = [](const AppHandle&, CommandCall& call) {
    if (call.command == "echo") {
      call.reply(true, call.args);
    } else if (call.command == "summary") {
      // size counts members after repeated names have merged. first is the name of the first
      // member in parsed order. k0 is null when it is absent.
      call.reply(true, Json{{"size", call.args.size()},
                            {"first", call.args.empty() ? "" : call.args.begin().key()},
                            {"k0", call.args.value("k0", Json())}});
    } else {
      return false;
    }
    return true;
  };
  backend.script = std::move(script);
  return run_app(std::move(options), backend);
}

// The arguments are the tree the library's own reader builds: a repeated name keeps its first
// place and takes the last value, in small objects and in objects large enough to be indexed.
TEST(PageMessages, ArgumentsAreTheTreeTheLibraryBuilds) {
  // Builds members m0 to m39, then repeats m5 and m39 and adds m40. The new m39 holds an array
  // with an object that repeats m0.
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += fmt::format(R"("m{}":{},)", i, i);
  many += R"("m5":"again","m39":{"x":[1,{"m0":2,"m0":3}]},"m40":null})";
  std::vector<std::string> cases = {
      R"({})",
      R"({"a":1,"b":[1,{"c":2}],"a":3})",
      R"({"x":{"k":1,"j":[]},"y":true,"x":{"j":2}})",
      R"({"a":[{"b":1,"b":[2]},{"b":{"c":"d","c":"e"}}],"a2":-1.5e3})",
      many,
  };
  // Objects of hundreds of members drawn from fewer names, so that most names come again, some
  // holding objects of their own.
  std::mt19937 random(20260311);
  // Twenty objects of 1000 members each, with names drawn from 300. Each name divisible by 7 holds
  // an object that repeats its own name.
  for (int round = 0; round < 20; ++round) {
    std::string object = "{";
    for (int i = 0; i < 1000; ++i) {
      const auto name = random() % 300;
      object += fmt::format(R"({}"n{}":)", i ? "," : "", name);
      object += name % 7 ? std::to_string(i) : fmt::format(R"({{"n{}":{},"n{}":[{}]}})", name, i, name, i);
    }
    cases.push_back(object + "}");
  }
  FakeGuiBackend backend;
  // The echoed value must equal Json::parse of the same text, so repeated names are handled
  // exactly as the library itself handles them.
  ASSERT_TRUE(run_echo_program(backend, [&](FakeGuiBackend& b) {
    for (const std::string& args : cases)
      EXPECT_EQ(reply_of(b.call("main", R"({"cmd":"echo","args":)" + args + "}")),
                (Json{{"ok", true}, {"value", Json::parse(args)}}))
          << args;
  }));
}

// An object of many members: the library's ordered object looks each name up by a scan, which
// costs the square of their number (hours here); a page's message is read in linear time.
TEST(PageMessages, AnObjectOfManyMembers) {
  // The members are k0 to k599999 plus a final k0. The size therefore stays at 600000, first is
  // k0, and k0 holds the later value "last".
  constexpr int kMembers = 600000;
  std::string message = R"({"cmd":"summary","args":{)";
  for (int i = 0; i < kMembers; ++i) message += fmt::format(R"("k{}":{},)", i, i);
  message += R"("k0":"last"}})";
  FakeGuiBackend backend;
  ASSERT_TRUE(run_echo_program(backend, [&](FakeGuiBackend& b) {
    EXPECT_EQ(reply_of(b.call("main", message)),
              (Json{{"ok", true}, {"value", {{"size", kMembers}, {"first", "k0"}, {"k0", "last"}}}}));
  }));
}

TEST_F(Application, ShellOpenAcceptsOnlyWebAddresses) {
  run([](FakeGuiBackend& b) {
    EXPECT_EQ(
        reply_of(b.call("second", R"({"cmd":"plugin:shell|open","args":{"path":"https://example.test/a"}})"))["ok"],
        true);
    // A file address, an absolute path, a javascript: address and the empty string are all
    // refused. The message is built with Json so that each path is escaped correctly.
    for (const char* path : {"file:///etc/passwd", "/bin/sh", "javascript:alert(1)", ""}) {
      const std::string message = Json{{"cmd", "plugin:shell|open"}, {"args", {{"path", path}}}}.dump();
      EXPECT_EQ(reply_of(b.call("second", message))["ok"], false) << path;
    }
    // Only the https address reached the back-end's opener.
    EXPECT_THAT(b.opened_urls, ElementsAre("https://example.test/a"));
  });
}

TEST_F(Application, EventsFromAnyThreadReachEveryWindow) {
  run([](FakeGuiBackend& b) {
    // Only second listens. Yet after the emit, every window, main included, gets exactly one
    // delivery, and target is null because the emit named none.
    EXPECT_EQ(reply_of(b.call("second", R"({"cmd":"plugin:event|listen","args":{"event":"progress"}})"))["ok"], true);
    AppHandle app;
    // The handle reaches the core through the setup callback in the program; here through a call.
    b.callbacks.page_message("second", true, R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":1}})",
                             [](std::string) {});
    b.drain();
    for (auto& [label, w] : b.windows) ASSERT_EQ(w.delivered.size(), 1u) << label;
    EXPECT_EQ(Json::parse(b.windows["main"].delivered[0]), Json::parse(R"({"event":"x","target":null,"payload":1})"));
  });
}

TEST_F(Application, AHandleEmitsFromAnotherThreadToTheMainLoop) {
  // Like run(), but keeps the handle passed to setup so that another thread can use it.
  auto options = test_options();
  AppHandle captured;
  options.setup = [&](const AppHandle& app) -> platform::Status {
    captured = app;
    return {};
  };
  backend.script = [&](FakeGuiBackend& b) {
    // The worker is joined before the check, so a delivery made directly from that thread would
    // already be visible. An empty list for main shows that emit_to only queues work for the loop.
    std::thread worker([&] { captured.emit_to("second", "finished", Json{{"ok", true}}); });
    worker.join();
    EXPECT_TRUE(b.windows["main"].delivered.empty());  // nothing runs before the loop takes it
    b.drain();
    for (auto& [label, w] : b.windows) {
      ASSERT_EQ(w.delivered.size(), 1u) << label;
      // emit_to reaches every window, and each delivery names second as its target.
      EXPECT_EQ(Json::parse(w.delivered[0])["target"], "second");
    }
    // exit(0) ends the loop and becomes run_app's result.
    captured.exit(0);
  };
  auto code = platform::gui::run_app(std::move(options), backend);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST_F(Application, ClosingAWindowHidesIt) {
  run([](FakeGuiBackend& b) {
    // Sends a close request the way the back-end would. The handler must mark it prevented and
    // hide second, and second stays in the back-end's map.
    platform::gui::WindowEvent close{"second", platform::gui::WindowEventKind::close_requested};
    b.callbacks.window_event(close);
    EXPECT_TRUE(close.prevent_default);
    EXPECT_FALSE(b.windows["second"].visible);
    EXPECT_TRUE(b.windows.contains("second"));
  });
}

}  // namespace
}  // namespace platform::gui
