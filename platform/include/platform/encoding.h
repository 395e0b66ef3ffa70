// Decoding of UTF-8 and UTF-16 bytes into UTF-8 text, with byte-order-mark sniffing, following
// the WHATWG Encoding Standard: malformed input never fails, it becomes U+FFFD.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class TextEncoding { utf8, utf16le, utf16be };

struct DecodedText {
  std::string text;   // UTF-8
  bool clean = true;  // false when a malformed sequence was replaced with U+FFFD
};

// UTF-8: each maximal ill-formed subsequence becomes U+FFFD. A byte-order mark is kept as U+FEFF.
DecodedText decode_utf8(std::string_view bytes);

// UTF-16 in either byte order: an unpaired surrogate and a single final byte each become U+FFFD.
// A byte-order mark is kept as U+FEFF.
DecodedText decode_utf16le(std::string_view bytes);
DecodedText decode_utf16be(std::string_view bytes);

struct ByteOrderMark {
  TextEncoding encoding;
  std::size_t length;  // bytes of the mark: 3 for UTF-8, 2 for UTF-16
};

// The encoding named by a leading EF BB BF, FE FF or FF FE; none when `bytes` starts with none.
std::optional<ByteOrderMark> sniff_byte_order_mark(std::string_view bytes);

// Decodes `bytes` from the charset that `label` names (any the system's converter knows, by any
// of its names, in any case) into UTF-8 text; a byte that starts no valid sequence, and a
// sequence cut off at the end, become U+FFFD. None when the converter knows no such charset.
std::optional<DecodedText> decode_charset(std::string_view bytes, std::string_view label);

// Decodes in the encoding of a leading byte-order mark (dropping the mark), else all of `bytes`
// in `fallback`.
DecodedText decode_with_bom_sniffing(std::string_view bytes, TextEncoding fallback);

}  // namespace platform
