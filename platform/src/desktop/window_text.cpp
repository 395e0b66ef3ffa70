#include "platform/desktop.h"
#include "platform/text.h"

namespace platform::desktop {

namespace {

// Length of the well-formed UTF-8 sequence that starts with `lead` (utf8_lossy's output only).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string window_text(std::string_view bytes, std::size_t max_units) {
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  const std::string text = utf8_lossy(bytes);
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    const std::size_t needed = length == 4 ? 2 : 1;
    if (units + needed > max_units) {
      // Only the high surrogate of the pair fits: alone it reads as U+FFFD.
      if (units < max_units) out += "\xEF\xBF\xBD";
      break;
    }
    out.append(text, i, length);
    units += needed;
    i += length;
  }
  return out;
}

}  // namespace platform::desktop
