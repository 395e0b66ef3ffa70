#include <iconv.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/gbk.h"

namespace platform {

Result<std::string> encode_gbk(std::string_view utf8) {
  iconv_t cd = ::iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail(os_error_text(errno));
  // No character takes more bytes in GBK than in UTF-8.
  std::string out(utf8.size(), '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  const int err = errno;
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) {
    const auto offset = utf8.size() - in_left;
    if (err == EILSEQ) return fail(fmt::format("no GBK form for the text at byte {}", offset));
    if (err == EINVAL) return fail(fmt::format("incomplete UTF-8 sequence at byte {}", offset));
    return fail(os_error_text(err));
  }
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace platform

namespace platform {

Result<std::string> decode_gbk(std::string_view bytes) {
  // GB18030 is the superset the web's gbk decoder reads, four-byte forms included.
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail(os_error_text(errno));
  std::string out;
  char buffer[4096];
  std::size_t at = 0;
  Result<std::string> result;
  while (at < bytes.size()) {
    char* in_ptr = const_cast<char*>(bytes.data()) + at;
    std::size_t in_left = bytes.size() - at;
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const int err = errno;
    out.append(buffer, sizeof buffer - out_left);
    at = bytes.size() - in_left;
    if (rc != static_cast<std::size_t>(-1) || err == E2BIG) continue;
    if (err == EILSEQ && static_cast<unsigned char>(bytes[at]) == 0x80) {
      out += "\xE2\x82\xAC";  // iconv refuses the single-byte euro sign that Windows writes
      ++at;
      continue;
    }
    if (err == EILSEQ || err == EINVAL)
      result = fail(fmt::format("malformed GBK sequence at byte {}", at));
    else
      result = fail(os_error_text(err));
    break;
  }
  ::iconv_close(cd);
  if (!result) return result;
  return out;
}

}  // namespace platform
