// The connection a request went out on, followed by its TCP counters: libcurl reports a reply cut
// inside its first line as no reply at all, since it says nothing of a line it never completed.
// Private to the HTTP client.
#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

class RequestConnection {
 public:
  // Hooks the handle's socket, request and close callbacks to this object, which must outlive
  // the handle (its clean-up closes the connections it keeps).
  void watch(CURL* handle);

  // For an exchange libcurl ended as an empty reply (having read the end of the stream): whether
  // the latest request's connection received bytes after the request all the same. False where
  // that cannot be known: a connection that received anything before the request (a TLS
  // handshake, whose later records the counters cannot tell from the reply; a proxy's
  // handshake), or counters the system does not give.
  bool reply_had_bytes() const;

 private:
  static int on_socket(void* self, curl_socket_t socket, curlsocktype);
  static int on_request(void* self, char*, char*, int, int local_port);
  static int on_close(void* self, curl_socket_t socket);

  std::vector<curl_socket_t> sockets_;  // every socket the exchange opened
  curl_socket_t request_socket_ = CURL_SOCKET_BAD;
  std::optional<std::uint64_t> before_request_;  // received when the request went out
  std::optional<std::uint64_t> at_close_;
};

}  // namespace platform
