#include "iconv_decode.h"
#include "platform/encoding.h"

#include <cerrno>

namespace platform {

std::optional<DecodedText> decode_charset(std::string_view bytes, std::string_view label) {
  // A label comes from outside: only a plain name, never the converter's "//" options.
  if (label.empty() || label.size() > 64 ||
      label.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:+()") !=
          std::string_view::npos)
    return std::nullopt;
  bool clean = true;
  auto text = iconv_decode(std::string(label).c_str(), bytes,
                           [&clean](int err, std::size_t, std::string& out) -> std::optional<std::size_t> {
                             out += "\xEF\xBF\xBD";
                             clean = false;
                             if (err != EILSEQ) return std::nullopt;  // cut off at the end
                             return 1;
                           });
  if (!text) return std::nullopt;
  return DecodedText{std::move(*text), clean};
}

}  // namespace platform
