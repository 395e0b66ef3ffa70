// Test doubles for the update scheduler: a sink that records events, a launcher that plays a
// script of child runs, and an UpdateEnv over a VirtualClock and temporary directories.
#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "test_support.h"
#include "update_env.h"
#include "virtual_clock.h"

namespace ostrel::testing {

struct RecordedEvent {
  std::string event;
  platform::gui::Json payload;
};

class RecordingEventSink final : public UpdateEventSink {
 public:
  void emit(std::string_view event, const platform::gui::Json& payload) override {
    if (on_emit) on_emit(event, payload);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Called before the event is recorded (for merged transcripts).
  std::function<void(std::string_view, const platform::gui::Json&)> on_emit;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// Each run takes the next step of the script; a run beyond the script fails the test and exits 0.
class ScriptedLauncher final : public platform::Launcher {
 public:
  using Step = std::function<platform::Result<platform::LaunchResult>(const platform::LaunchSpec&)>;

  void then(Step step) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(step));
  }
  // A child that exits with the code after doing `effect`.
  void then_exit(int code, std::function<void()> effect = {}) {
    then([code, effect](const platform::LaunchSpec&) -> platform::Result<platform::LaunchResult> {
      if (effect) effect();
      return platform::LaunchResult{code, {}, {}};
    });
  }
  void then_fail(std::string text) {
    then([text](const platform::LaunchSpec&) -> platform::Result<platform::LaunchResult> {
      return platform::fail(text);
    });
  }

  platform::Result<platform::LaunchResult> run(const platform::LaunchSpec& spec) override {
    Step step;
    {
      std::lock_guard lock(mutex_);
      specs_.push_back(spec);
      if (watched_lock_ != nullptr) {
        // The child lock must be held by the caller while the child runs.
        const bool free = watched_lock_->try_lock();
        if (free) watched_lock_->unlock();
        lock_was_free_ = lock_was_free_ || free;
      }
      if (script_.empty()) {
        ADD_FAILURE() << "unscripted run of " << spec.program;
        return platform::LaunchResult{};
      }
      step = std::move(script_.front());
      script_.pop_front();
    }
    if (on_run) on_run(spec);
    return step(spec);
  }

  std::vector<platform::LaunchSpec> specs() const {
    std::lock_guard lock(mutex_);
    return specs_;
  }
  std::size_t remaining() const {
    std::lock_guard lock(mutex_);
    return script_.size();
  }
  void watch_lock(std::mutex* lock) { watched_lock_ = lock; }
  bool lock_was_free() const {
    std::lock_guard lock(mutex_);
    return lock_was_free_;
  }
  // Called before each step (for merged transcripts).
  std::function<void(const platform::LaunchSpec&)> on_run;

 private:
  mutable std::mutex mutex_;
  std::deque<Step> script_;
  std::vector<platform::LaunchSpec> specs_;
  std::mutex* watched_lock_ = nullptr;
  bool lock_was_free_ = false;
};

// An UpdateEnv on a VirtualClock: data directory and event log in a temporary folder, the
// machine code and newest stored date given by the test.
struct FakeUpdateEnv {
  explicit FakeUpdateEnv(const platform::LocalDateTime& start) : clock(start) {
    std::filesystem::create_directories(data_dir());
    launcher.watch_lock(&child_lock);
  }
  std::filesystem::path data_dir() const { return dir / "resources"; }
  std::filesystem::path event_log() const { return dir / "update_events.log"; }

  UpdateEnv env() {
    return UpdateEnv{&clock,
                     &launcher,
                     &sink,
                     data_dir(),
                     event_log(),
                     [this]() -> platform::Result<std::string> {
                       std::lock_guard lock(mutex);
                       return machine_code;
                     },
                     [this](const std::string& code) -> platform::Result<std::string> {
                       std::lock_guard lock(mutex);
                       queried_codes.push_back(code);
                       return latest_date;
                     },
                     &child_lock};
  }

  testsupport::TempDir dir;
  testsupport::VirtualClock clock;
  ScriptedLauncher launcher;
  RecordingEventSink sink;
  std::mutex child_lock;
  std::mutex mutex;
  platform::Result<std::string> machine_code = std::string("code-1");
  platform::Result<std::string> latest_date = std::string();
  std::vector<std::string> queried_codes;
};

}  // namespace ostrel::testing
