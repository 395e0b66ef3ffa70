#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "platform/threads.h"

namespace {

TEST(Threads, ADetachedThreadRunsItsBody) {
  std::promise<int> done;
  ASSERT_TRUE(platform::start_detached_thread([&] { done.set_value(42); }));
  EXPECT_EQ(done.get_future().get(), 42);
}

TEST(Threads, WhatABodyThrowsEndsItsThreadOnlyWithOneLine) {
  testing::internal::CaptureStderr();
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
  std::string err;
  for (int i = 0;; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    err += testing::internal::GetCapturedStderr();
    const bool both = err.find("boom") != std::string::npos && err.find("unknown") != std::string::npos;
    if (both || i == 400) break;
    testing::internal::CaptureStderr();
  }
  EXPECT_NE(err.find("thread failed: boom\n"), std::string::npos) << err;
  EXPECT_NE(err.find("thread failed: unknown exception\n"), std::string::npos) << err;
}

}  // namespace
