// Test doubles for the update scheduler: a sink that records events, a launcher that plays a
// script of child runs, and an UpdateEnv over a VirtualClock and temporary directories.
#pragma once
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/launcher.h"
#include "test_support.h"
#include "scheduler/update_env.h"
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
  // A child still running when its time-out passes: `clock` moves on by the time-out, and the
  // child ends killed, as the real launcher ends it.
  void then_time_out(testsupport::VirtualClock& clock) {
    then([&clock](const platform::LaunchSpec& spec) -> platform::Result<platform::LaunchResult> {
      if (spec.timeout)
        clock.advance(*spec.timeout);
      else
        ADD_FAILURE() << "no time-out for " << spec.program;
      return platform::LaunchResult{.exit_code = 128 + 9, .signaled = true, .timed_out = true};
    });
  }
  // A child that the program's own end kills (end_running_children): from then on the launcher
  // is ending, and a later run starts nothing.
  void then_cut_short() {
    then([this](const platform::LaunchSpec&) -> platform::Result<platform::LaunchResult> {
      end_program();
      return platform::LaunchResult{.exit_code = 128 + 9, .signaled = true};
    });
  }
  // The program's end, as end_running_children marks it.
  void end_program() { ending_ = true; }
  bool ending() const override { return ending_; }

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
      if (ending_) return platform::LaunchResult{.exit_code = 128 + 9, .signaled = true};  // never started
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
  std::atomic<bool> ending_{false};
};

// An UpdateEnv on a VirtualClock: data directory and event log in a temporary folder, the
// machine code and newest stored date given by the test (whichever database is asked for).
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
                     [this](const std::filesystem::path& db, const std::string& code) -> platform::Result<std::string> {
                       std::lock_guard lock(mutex);
                       queried_paths.push_back(db);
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
  std::vector<std::filesystem::path> queried_paths;  // of the queries that name their database
};

// Sets a file's modification time to the clock's current moment (the VirtualClock's local time
// is its UTC reading, so the file's local date is the clock's date).
inline void stamp_now(const std::filesystem::path& path, const platform::Clock& clock) {
  using namespace std::chrono;
  std::filesystem::last_write_time(path,
                                   file_clock::from_sys(sys_time<milliseconds>(milliseconds(clock.now_unix_ms()))));
}

// One merged record of what a run did, in order: child runs, sleeps, event-log lines, events and
// each new text of the status line of sync_log.ini (with its time).
class Transcript {
 public:
  explicit Transcript(FakeUpdateEnv& f) : f_(f) {
    f.launcher.on_run = [this](const platform::LaunchSpec& spec) { add("run " + spec.program.filename().string()); };
    f.clock.on_sleep = [this](std::chrono::milliseconds d) {
      add("sleep " + std::to_string(d.count() / 1000) + "s");
      return d;
    };
    f.sink.on_emit = [this](std::string_view event, const platform::gui::Json& payload) {
      add(std::string(event) + " " + payload.dump());
    };
  }
  // Everything so far, after taking in the lines written since the last entry.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    flush();
    return lines_;
  }

 private:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    flush();
    lines_.push_back(std::move(entry));
  }
  void flush() {
    const std::string log = platform::read_file(f_.event_log()).value_or(std::string());
    for (std::size_t end; (end = log.find('\n', log_seen_)) != std::string::npos; log_seen_ = end + 1)
      lines_.push_back(log.substr(log_seen_, end - log_seen_));
    const std::string sync = platform::read_file(f_.data_dir() / "sync_log.ini").value_or(std::string());
    const std::string status = sync.substr(0, sync.find('\n'));
    if (!sync.empty() && status != status_) lines_.push_back("status " + status);
    status_ = status;
  }

  FakeUpdateEnv& f_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::size_t log_seen_ = 0;
  std::string status_;
};

}  // namespace ostrel::testing
