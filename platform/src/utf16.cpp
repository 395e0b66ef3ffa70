/*
 * Converts UTF-8 to UTF-16LE bytes. Because check_utf8 rejects malformed input first, the loop
 * takes each sequence's length from its lead byte and reads on without further checks. Code points
 * from 0x10000 up become surrogate pairs, and every unit is written low byte first.
 */
#include "platform/utf16.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace platform {

Result<std::string> encode_utf16le(std::string_view utf8) {
  if (auto ok = check_utf8(utf8); !ok) return fail(ok.error());
  std::string out;
  out.reserve(utf8.size() * 2);
  const auto unit = [&](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    if (cp < 0x10000) {
      unit(cp);
    } else {
      // For U+1F600, 0x1F600 - 0x10000 = 0xF600, which gives lead 0xD800 + 0x3D = 0xD83D and trail
      // 0xDC00 + 0x200 = 0xDE00.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace platform
