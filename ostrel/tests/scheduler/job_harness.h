// A JobContext over the fake update environment with scripted steps, and a transcript that
// merges log lines, events and step calls in the order they happened.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update_fakes.h"
#include "scheduler/update_jobs.h"

namespace ostrel::testing {

inline platform::LocalDateTime monday_at(int h, int mi, int s = 0, int ms = 0) { return {2026, 3, 2, h, mi, s, ms, 1}; }

class JobHarness {
 public:
  using Step = std::function<platform::Result<std::string>(bool force)>;

  explicit JobHarness(platform::LocalDateTime start = monday_at(10, 0)) : fake(start) {
    fake.sink.on_emit = [this](std::string_view event, const platform::gui::Json& payload) {
      std::lock_guard lock(mutex_);
      pull_log_lines();
      const std::string mark = busy.load() ? "* " : "";
      if (event == "update_event")
        transcript_.push_back(mark + "event " + payload.value("task_name", "") + " " + payload.value("event_type", "") +
                              " " + payload.value("message", ""));
      else
        transcript_.push_back(mark + std::string(event) + " " +
                              (payload.is_string() ? payload.get<std::string>() : payload.dump()));
    };
  }

  // Steps that record their call in the transcript and answer as `config` and `data` say.
  JobContext context(bool inline_threads = true) {
    JobContext ctx;
    ctx.env = fake.env();
    ctx.busy = &busy;
    ctx.config_update = [this](const UpdateEnv&, bool force) { return call("config", force, config); };
    ctx.data_sync = [this](const UpdateEnv&, bool force) { return call("data", force, data); };
    if (inline_threads)
      ctx.start_thread = [this](std::function<void()> body) {
        ++threads_started;
        body();
      };
    else
      ctx.start_thread = [this](std::function<void()> body) {
        ++threads_started;
        spawn_detached(std::move(body));
      };
    return ctx;
  }

  std::vector<std::string> transcript() {
    std::lock_guard lock(mutex_);
    pull_log_lines();
    return transcript_;
  }

  // Waits until `count` completion events have been recorded by the sink (jobs on real threads).
  // Once the sink holds an event, its sender has left the sink's lock and touches nothing of
  // this harness any more.
  bool wait_for_completions(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::size_t n = 0;
      for (const auto& e : fake.sink.events())
        if (e.event == "update_completed" || e.event == "startup_update_completed") ++n;
      if (n >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  testing::FakeUpdateEnv fake;
  std::atomic<bool> busy{false};
  std::atomic<int> threads_started{0};
  Step config = [](bool) -> platform::Result<std::string> { return std::string("配置已更新"); };
  Step data = [](bool) -> platform::Result<std::string> { return std::string("数据已同步"); };

 private:
  platform::Result<std::string> call(const char* name, bool force, const Step& step) {
    {
      std::lock_guard lock(mutex_);
      pull_log_lines();
      transcript_.push_back(std::string("step ") + name + (force ? " forced" : " unforced"));
    }
    return step(force);
  }

  // Log lines written since the last look, without their time: "log [task] [LEVEL] message".
  void pull_log_lines() {
    std::ifstream in(fake.event_log());
    std::string line;
    std::size_t index = 0;
    while (std::getline(in, line)) {
      if (index++ < log_lines_seen_) continue;
      const auto cut = line.find("] ");
      transcript_.push_back("log " + (cut == std::string::npos ? line : line.substr(cut + 2)));
      ++log_lines_seen_;
    }
  }

  std::mutex mutex_;
  std::vector<std::string> transcript_;
  std::size_t log_lines_seen_ = 0;
};

// A gate that blocking steps wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait_for_waiters(int n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace ostrel::testing
