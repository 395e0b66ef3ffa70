#include "iconv_decode.h"

#include <iconv.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {

Result<std::string> iconv_decode(const char* from, std::string_view bytes, const DecodeStop& stopped) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail(os_error_text(errno));
  std::string out;
  // Converted a buffer at a time: the output's size is not known before.
  char buffer[4096];
  std::size_t at = 0;
  while (at < bytes.size()) {
    char* in_ptr = const_cast<char*>(bytes.data()) + at;
    std::size_t in_left = bytes.size() - at;
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const int err = errno;
    out.append(buffer, sizeof buffer - out_left);
    at = bytes.size() - in_left;
    if (rc != static_cast<std::size_t>(-1) || err == E2BIG) continue;  // the buffer was full
    const auto skip = stopped(err, at, out);
    if (!skip) break;
    at += *skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  }
  // Flush a stateful encoding's pending output.
  char* out_ptr = buffer;
  std::size_t out_left = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
  out.append(buffer, sizeof buffer - out_left);
  ::iconv_close(cd);
  return out;
}

}  // namespace platform
