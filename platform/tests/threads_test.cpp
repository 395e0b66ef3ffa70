#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/threads.h"
#include "test_support.h"

namespace {

TEST(Threads, ADetachedThreadRunsItsBody) {
  std::promise<int> done;
  ASSERT_TRUE(platform::start_detached_thread([&] { done.set_value(42); }));
  EXPECT_EQ(done.get_future().get(), 42);
}

// Standard error goes to a file for the life of the object; the file can be read meanwhile, so
// a line written at any moment in between is kept.
class StderrToFile {
 public:
  StderrToFile() : saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const { return testsupport::read_file(file_); }

 private:
  testsupport::TempDir dir_;
  std::filesystem::path file_ = dir_ / "stderr";
  int saved_;
};

TEST(Threads, WhatABodyThrowsEndsItsThreadOnlyWithOneLine) {
  std::string err;
  {
    StderrToFile capture;
    std::promise<void> thrown, later;
    ASSERT_TRUE(platform::start_detached_thread([&] {
      thrown.set_value();
      throw std::runtime_error("boom");
    }));
    thrown.get_future().get();
    // The process is still here and can start more threads.
    ASSERT_TRUE(platform::start_detached_thread([&] { later.set_value(); }));
    later.get_future().get();
    ASSERT_TRUE(platform::start_detached_thread([] { throw 7; }));
    // Wait until both lines are out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((err = capture.text()).find("unknown") == std::string::npos || err.find("boom") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_NE(err.find("thread failed: boom\n"), std::string::npos) << err;
  EXPECT_NE(err.find("thread failed: unknown exception\n"), std::string::npos) << err;
}

}  // namespace
