// GBK, the two-byte Chinese code page that older Windows programs read and write.
#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Encodes UTF-8 text as GBK: ASCII stays as it is, every other character becomes its two GBK
// bytes. Fails, naming the byte offset, when the text is not UTF-8 or holds a character that GBK
// cannot express; nothing is substituted.
Result<std::string> encode_gbk(std::string_view utf8);

}  // namespace platform
