/*
 * Finds the socket that carries a libcurl request and reads its TCP received-byte counter when the
 * request goes out and again when the socket closes, so that a reply cut short can be told from no
 * reply at all. The socket callback records every socket opened. The pre-request callback picks
 * the socket whose local port libcurl reports and reads its counter. The close callback reads the
 * counter again for that socket and then closes it.
 */
#include "request_connection.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace platform {
namespace {

// Sequence bytes the connection has received: data, plus one for the peer's FIN once it came.
std::optional<std::uint64_t> bytes_received(curl_socket_t socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  // A kernel whose tcp_info ends before tcpi_bytes_received returns a shorter length; the length
  // check treats that as an unknown count.
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return std::nullopt;
  return info.tcpi_bytes_received;
}

int local_port(curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

}  // namespace

void RequestConnection::watch(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &on_socket);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &on_request);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &on_close);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

// Example: nothing received before the request and 1 at close means only the FIN arrived, so
// false; a count of 2 or more means data came as well.
bool RequestConnection::reply_had_bytes() const {
  // The stream had ended: the peer's FIN is one of the bytes.
  return before_request_ == 0 && at_close_.value_or(0) > 1;
}

int RequestConnection::on_socket(void* self, curl_socket_t socket, curlsocktype) {
  static_cast<RequestConnection*>(self)->sockets_.push_back(socket);
  return CURL_SOCKOPT_OK;
}

// libcurl names the request's connection only by its local port here.
int RequestConnection::on_request(void* self, char*, char*, int, int port) {
  auto* c = static_cast<RequestConnection*>(self);
  // All three are reset for each request, so values from an earlier request on the same handle
  // never carry over.
  c->request_socket_ = CURL_SOCKET_BAD;
  c->before_request_.reset();
  c->at_close_.reset();
  for (const curl_socket_t socket : c->sockets_) {
    // A socket whose address cannot be read gives -1, which matches no port.
    if (local_port(socket) != port) continue;
    c->request_socket_ = socket;
    c->before_request_ = bytes_received(socket);
  }
  return CURL_PREREQFUNC_OK;
}

int RequestConnection::on_close(void* self, curl_socket_t socket) {
  auto* c = static_cast<RequestConnection*>(self);
  // Only the request's socket is sampled, and it is sampled before close, while the counters can
  // still be read.
  if (socket == c->request_socket_) c->at_close_ = bytes_received(socket);
  return ::close(socket);
}

}  // namespace platform
