// Encoding UTF-8 text as UTF-16, for the Windows files that hold it.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The UTF-16LE bytes of UTF-8 text: every code unit low byte first, characters above U+FFFF as
// surrogate pairs, no byte-order mark. Fails, naming the offset, when the text is not UTF-8.
Result<std::string> encode_utf16le(std::string_view utf8);

}  // namespace platform
