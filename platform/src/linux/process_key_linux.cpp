/*
 * Fills 16 bytes from the kernel's random source with getrandom and splits them into the two
 * 64-bit halves of a SipKey.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "process_key.h"

namespace platform {

SipKey draw_process_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      // An interrupted call is retried, and a short read only moves `got` on.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  SipKey key;
  std::memcpy(&key.k0, bytes, 8);
  std::memcpy(&key.k1, bytes + 8, 8);
  return key;
}

}  // namespace platform
