#include <iconv.h>

#include <cerrno>

#include "platform/encoding.h"

namespace platform {

std::optional<DecodedText> decode_charset(std::string_view bytes, std::string_view label) {
  // A label comes from outside: only a plain name, never the converter's "//" options.
  if (label.empty() || label.size() > 64 ||
      label.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:+()") !=
          std::string_view::npos)
    return std::nullopt;
  iconv_t cd = ::iconv_open("UTF-8", std::string(label).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  DecodedText out;
  char buffer[4096];
  std::size_t at = 0;
  while (at < bytes.size()) {
    char* in_ptr = const_cast<char*>(bytes.data()) + at;
    std::size_t in_left = bytes.size() - at;
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const int err = errno;
    out.text.append(buffer, sizeof buffer - out_left);
    at = bytes.size() - in_left;
    if (rc != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    out.text += "\xEF\xBF\xBD";
    out.clean = false;
    if (err != EILSEQ) break;  // cut off at the end
    ++at;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  }
  // Flush a stateful encoding's pending output.
  char* out_ptr = buffer;
  std::size_t out_left = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
  out.text.append(buffer, sizeof buffer - out_left);
  ::iconv_close(cd);
  return out;
}

}  // namespace platform
