/*
 * Checks that write_stdout_if_possible hands its text to a reader and otherwise returns quietly:
 * when the reader is gone, when the pipe is full, and when no standard output exists at all. The
 * old descriptor 1 is put back in every case.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/console.h"

namespace platform {
namespace {

// Puts a pipe in standard output's place for the scope; the test decides what happens to it.
class PipedStdout {
 public:
  PipedStdout() {
    // Buffered output must reach the real standard output before descriptor 1 is replaced, or it
    // would land in the pipe.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    EXPECT_EQ(pipe2(ends_, O_CLOEXEC), 0);
    dup2(ends_[1], STDOUT_FILENO);
  }
  ~PipedStdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(ends_[1]);
    if (ends_[0] >= 0) close(ends_[0]);
  }
  void close_reader() {
    close(ends_[0]);
    ends_[0] = -1;
  }
  void fill() {
    // Non-blocking writes stop at the first refusal: 4096-byte blocks until one no longer fits,
    // then single bytes to take the last room. Blocking is then restored, so the call under test
    // meets a full pipe it could wait on.
    fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(ends_[1], block.data(), block.size()) > 0) {
    }
    while (write(ends_[1], "x", 1) > 0) {
    }
    fcntl(ends_[1], F_SETFL, 0);
  }
  std::string read_all() {
    // The write end stays open, so a blocking read would wait forever once the pipe is empty; in
    // non-blocking mode the loop ends there.
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

TEST(StdoutIfPossible, WritesToAReader) {
  PipedStdout out;
  write_stdout_if_possible("banner\n=====\n");
  EXPECT_EQ(out.read_all(), "banner\n=====\n");
}

TEST(StdoutIfPossible, AClosedPipeNeitherFailsNorSignals) {
  PipedStdout out;
  out.close_reader();
  write_stdout_if_possible("nobody reads this\n");  // SIGPIPE would end the test program here
  SUCCEED();
}

TEST(StdoutIfPossible, AFullPipeDoesNotBlock) {
  PipedStdout out;
  out.fill();
  const auto start = std::chrono::steady_clock::now();
  write_stdout_if_possible("no room\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(StdoutIfPossible, NoStandardOutputAtAll) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  // Closing descriptor 1 leaves the call no standard output to write to.
  close(STDOUT_FILENO);
  write_stdout_if_possible("into nothing\n");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  SUCCEED();
}

}  // namespace
}  // namespace platform
