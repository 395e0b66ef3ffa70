// A loopback TCP server for HTTP client tests: records each request's raw bytes and answers
// with a canned raw reply (or, with none, keeps the connection open without answering).
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RawHttpServer {
 public:
  // What the server does with a connection once its reply is sent.
  enum class After {
    close,      // closes it
    reset,      // resets it (RST)
    hold_open,  // keeps it open, as a server whose body stalls
    endless,    // keeps sending the filler until the peer closes, as a body or a head without end
  };
  // `filler`: what After::endless sends over and over; empty: zero bytes.
  explicit RawHttpServer(std::optional<std::string> reply, After after = After::close, std::string filler = {});
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const;
  // Bytes sent after the reply (After::endless) before the peer closed.
  std::size_t filler_sent() const { return filler_sent_; }

  // A reply with the given status line, content type and body, closed after sending.
  static std::string reply_with(std::string_view status_line, std::string_view body,
                                std::string_view content_type = "application/json");

 private:
  void serve();
  void send_filler(int conn);
  int listener_ = -1;
  int port_ = 0;
  std::optional<std::string> reply_;
  After after_ = After::close;
  std::string filler_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> filler_sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace testsupport
