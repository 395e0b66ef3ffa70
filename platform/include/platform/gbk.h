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

// Decodes GBK bytes into UTF-8 text as the web's "gbk" decoder does (one to four bytes a
// character, the lone byte 0x80 as the euro sign). Fails, naming the byte offset, at the first
// malformed or cut-off sequence; nothing is substituted.
Result<std::string> decode_gbk(std::string_view bytes);

}  // namespace platform
