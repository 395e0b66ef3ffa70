/*
 * Converts text between UTF-8 and GBK with iconv. encode_gbk makes one iconv pass into a buffer as
 * long as the input and trims the unused tail. decode_gbk reads through iconv_decode with the
 * GB18030 table, and its callback either stands in for a byte iconv rejects or records why
 * decoding stopped. Errors name the byte offset where conversion halted.
 */
#include <iconv.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "iconv_decode.h"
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
  // Saved before iconv_close, which may change errno.
  const int err = errno;
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) {
    const auto offset = utf8.size() - in_left;
    if (err == EILSEQ) return fail(fmt::format("no GBK form for the text at byte {}", offset));
    if (err == EINVAL) return fail(fmt::format("incomplete UTF-8 sequence at byte {}", offset));
    return fail(os_error_text(err));
  }
  // Example: two CJK characters, 6 UTF-8 bytes, become 4 GBK bytes, leaving 2 unused bytes to cut
  // off.
  out.resize(out.size() - out_left);
  return out;
}

Result<std::string> decode_gbk(std::string_view bytes) {
  std::optional<std::string> failure;
  auto stopped = [&](int err, std::size_t at, std::string& out) -> std::optional<std::size_t> {
    if (err == EILSEQ && static_cast<unsigned char>(bytes[at]) == 0x80) {
      out += "\xE2\x82\xAC";  // iconv refuses the single-byte euro sign that Windows writes
      return 1;
    }
    if (err == EILSEQ || err == EINVAL)
      failure = fmt::format("malformed GBK sequence at byte {}", at);
    else
      failure = os_error_text(err);
    return std::nullopt;
  };
  // GB18030 is the superset the web's gbk decoder reads, four-byte forms included.
  auto text = iconv_decode("GB18030", bytes, stopped);
  // Text may come back even after the callback declined to go on; the recorded reason then becomes
  // the error.
  if (text && failure) return fail(*failure);
  return text;
}

}  // namespace platform
