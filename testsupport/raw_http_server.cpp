/*
 * Serves one loopback connection at a time on a background thread. The constructor binds a
 * kernel-chosen port and starts serve, which accepts a connection, reads one request by its head
 * and Content-Length, and records it under the mutex that requests also takes. It then writes the
 * canned reply and applies the After policy. Connections left unanswered or held open stay in a
 * local list until the destructor sets stop_, which every 50 ms poll in serve and send_filler
 * checks, and then joins the thread.
 */
#include "raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

RawHttpServer::RawHttpServer(std::optional<std::string> reply, After after, std::string filler)
    : reply_(std::move(reply)), after_(after), filler_(std::move(filler)) {
  // Sent in blocks of some 64 KiB, so the filler's size does not set the pace.
  if (filler_.empty()) filler_.assign(std::size_t{1} << 16, '\0');
  while (filler_.size() < (std::size_t{1} << 16)) filler_ += filler_;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address carries port 0, so the kernel picks a free port, which getsockname reads
  // back below.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  stop_ = true;
  // The thread is joined before the listener closes, so it never polls a closed descriptor.
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string RawHttpServer::reply_with(std::string_view status_line, std::string_view body,
                                      std::string_view content_type) {
  std::string r = "HTTP/1.1 " + std::string(status_line) + "\r\n";
  if (!content_type.empty()) r += "Content-Type: " + std::string(content_type) + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r += body;
  return r;
}

void RawHttpServer::send_filler(int conn) {
  std::size_t at = 0;  // where in the filler the stream stands, so a short send cuts no line
  while (!stop_) {
    pollfd c{conn, POLLOUT, 0};
    if (::poll(&c, 1, 50) <= 0) continue;
    // No SIGPIPE when the peer has gone: that is the end of the body.
    const ssize_t n = ::send(conn, filler_.data() + at, filler_.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    filler_sent_ += static_cast<std::size_t>(n);
    at = (at + static_cast<std::size_t>(n)) % filler_.size();
  }
}

void RawHttpServer::serve() {
  std::vector<int> idle;  // connections held open without an answer
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string request;
    char buffer[8192];
    // This stays npos until the head is complete; then it is the head length plus the body.
    // Example: a blank line found at index 100 with Content-Length: 5 gives wanted = 100 + 4 + 5 =
    // 109.
    std::size_t wanted = std::string::npos;
    while (!stop_ && request.size() < wanted) {
      pollfd c{conn, POLLIN, 0};
      if (::poll(&c, 1, 50) <= 0) continue;
      const ssize_t n = ::read(conn, buffer, sizeof buffer);
      // A peer that closes or fails ends the read, and what arrived so far is still recorded.
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      const auto end = request.find("\r\n\r\n");
      if (end != std::string::npos && wanted == std::string::npos) {
        std::size_t length = 0;
        const auto cl = request.find("Content-Length: ");
        // Only an exact, case-sensitive header before the blank line counts; without one the body
        // is taken as empty.
        if (cl != std::string::npos && cl < end) length = std::strtoul(request.c_str() + cl + 16, nullptr, 10);
        wanted = end + 4 + length;
      }
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (reply_) {
      std::string_view rest = *reply_;
      while (!rest.empty()) {
        const ssize_t n = ::write(conn, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (after_ == After::endless) send_filler(conn);
      if (after_ == After::reset) {
        // A zero linger makes the close below abort the connection with a reset instead of a
        // normal end.
        const linger abort{1, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      if (after_ == After::hold_open)
        idle.push_back(conn);
      else
        ::close(conn);
    } else {
      idle.push_back(conn);
    }
  }
  for (int fd : idle) ::close(fd);
}

}  // namespace testsupport
