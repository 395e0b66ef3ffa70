// A windowing back-end without a display: windows are records, page messages are injected by
// the test, posted tasks run when the test drains them.
#pragma once
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <map>
#include <mutex>

#include "platform/gui/backend.h"

namespace testsupport {

using platform::gui::Json;

// Keeps its state public for tests to inspect. Tasks posted from any thread wait under a mutex
// until drain runs them on the calling thread.
class FakeGuiBackend final : public platform::gui::Backend {
 public:
  struct Window {
    platform::gui::WindowSpec spec;
    bool visible = false;
    std::vector<std::string> delivered;  // event JSON texts
  };

  Callbacks callbacks;
  std::map<std::string, Window> windows;
  std::vector<std::string> order;
  std::vector<std::string> opened_urls;
  std::optional<int> quit_code;

  // The callbacks are kept: run fires ready, and call sends page messages through page_message.
  platform::Status init(const platform::gui::AppOptions&, Callbacks cb) override {
    callbacks = std::move(cb);
    return {};
  }
  platform::Status create_window(const platform::gui::WindowSpec& spec) override {
    // Creating a label again replaces its record, but order then lists the label twice.
    windows[spec.label] = Window{spec, spec.visible, {}};
    order.push_back(spec.label);
    return {};
  }
  // Runs the ready callback and then `script`, the test's body, on the "main loop".
  std::function<void(FakeGuiBackend&)> script;
  // run fires the ready callback, runs the tasks it posted, runs script, and runs the tasks again.
  // It returns the code passed to quit, or -1 if quit was never called.
  int run() override {
    callbacks.ready();
    drain();
    if (script) script(*this);
    drain();
    return quit_code.value_or(-1);
  }
  void quit(int code) override { quit_code = code; }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  // Each task is taken out under the lock but run outside it. A task may therefore post more, and
  // those run in the same drain, which returns only when the queue is empty.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
  }

  platform::Status show(const std::string& l) override {
    log.push_back("show " + l);
    return set_visible(l, true);
  }
  platform::Status hide(const std::string& l) override {
    log.push_back("hide " + l);
    return set_visible(l, false);
  }
  platform::Status focus(const std::string& l) override {
    log.push_back("focus " + l);
    return exists(l);
  }
  // These check only that the window exists; unlike show or focus, they are not logged.
  platform::Status set_position(const std::string& l, int, int) override { return exists(l); }
  platform::Status set_size(const std::string& l, int, int) override { return exists(l); }
  platform::Status toggle_maximize(const std::string& l) override { return exists(l); }
  platform::Status unminimize(const std::string& l) override {
    log.push_back("unminimize " + l);
    return exists(l);
  }
  platform::Status set_always_on_top(const std::string& l, bool on) override {
    log.push_back(std::string(on ? "on_top " : "not_on_top ") + l);
    return exists(l);
  }

  // The tray: its spec as built, and the marks set from code.
  struct FakeTray final : platform::gui::Tray {
    platform::gui::TraySpec spec;
    std::map<std::string, bool> marks;
    void set_checked(const std::string& id, bool checked) override { marks[id] = checked; }
  };
  std::shared_ptr<FakeTray> tray;
  bool fail_tray = false;
  // With fail_tray set this returns an error. Otherwise the marks start from each check entry's
  // checked value, and set_checked changes them later.
  platform::Result<std::shared_ptr<platform::gui::Tray>> create_tray(platform::gui::TraySpec spec) override {
    if (fail_tray) return platform::fail("tray unavailable");
    tray = std::make_shared<FakeTray>();
    for (const auto& e : spec.menu)
      if (e.kind == platform::gui::TrayMenuKind::check) tray->marks[e.id] = e.checked;
    tray->spec = std::move(spec);
    return tray;
  }
  std::vector<std::string> log;  // window operations in order

  // Only "title" and "is_visible" are answered; any other query fails.
  platform::Result<Json> query(const std::string& l, const std::string& what) override {
    if (!windows.contains(l)) return platform::fail("window not found: " + l);
    if (what == "title") return Json(windows[l].spec.title);
    if (what == "is_visible") return Json(windows[l].visible);
    return platform::fail("window query " + what + " is not known");
  }
  std::vector<std::string> window_labels() override { return order; }
  void deliver_event(const std::string& label, const std::string& event_json) override {
    windows[label].delivered.push_back(event_json);
  }
  void evaluate(const std::string&, const std::string&, std::function<void(platform::Result<Json>)> done) override {
    // Fails at once through done, so page code can never be evaluated.
    done(platform::fail("no page engine"));
  }
  platform::Status open_url(const std::string& url) override {
    opened_urls.push_back(url);
    return {};
  }

  // Sends a page message from a window and returns the reply text. A reply posted from another
  // thread is waited for (running the posted tasks) up to `wait`.
  std::string call(const std::string& window, const std::string& message, bool own_origin = true,
                   std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    // The slot is shared, so the reply callback keeps it alive even if the reply comes after call
    // has returned.
    auto answer = std::make_shared<std::optional<std::string>>();
    callbacks.page_message(window, own_origin, message, [answer](std::string reply) { *answer = std::move(reply); });
    const auto until = std::chrono::steady_clock::now() + wait;
    // Each pass runs posted tasks, which may carry the reply, then sleeps 1 ms. After wait passes
    // with no answer, the result is "<no reply>".
    while (!*answer && std::chrono::steady_clock::now() < until) {
      drain();
      if (!*answer) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer->value_or("<no reply>");
  }

 private:
  platform::Status exists(const std::string& l) {
    if (!windows.contains(l)) return platform::fail("window not found: " + l);
    return {};
  }
  platform::Status set_visible(const std::string& l, bool v) {
    if (!windows.contains(l)) return platform::fail("window not found: " + l);
    windows[l].visible = v;
    return {};
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace testsupport
