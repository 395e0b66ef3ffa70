/*
 * Turns UTF-8, UTF-16LE or UTF-16BE bytes into UTF-8 text, setting clean to false whenever
 * something had to become U+FFFD. decode_with_bom_sniffing lets a leading byte-order mark override
 * the caller's fallback encoding and strips the mark before decoding. Valid UTF-8 is copied
 * unchanged, while UTF-16 goes through decode_utf16, which pairs surrogates and writes each code
 * point with append_utf8.
 */
#include "platform/encoding.h"

#include "platform/text.h"

namespace platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Chooses one to four bytes by range: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

DecodedText decode_utf16(std::string_view bytes, bool big_endian) {
  DecodedText result;
  result.text.reserve(bytes.size());
  // Reads the unit at byte i in the chosen byte order; callers check that i + 1 is in range first.
  const auto unit_at = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  const auto replace = [&] {
    result.text += kReplacement;
    result.clean = false;
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char16_t unit = unit_at(i);
    i += 2;
    if (unit < 0xD800 || unit > 0xDFFF) {
      append_utf8(result.text, unit);
    } else if (unit >= 0xDC00) {
      replace();  // trail surrogate without a lead
    } else if (i + 1 < bytes.size() && unit_at(i) >= 0xDC00 && unit_at(i) <= 0xDFFF) {
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(result.text, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (unit_at(i) - 0xDC00));
      i += 2;
    } else {
      replace();  // lead surrogate without a trail; the next unit is read on its own
    }
  }
  if (i < bytes.size()) replace();  // a single final byte
  return result;
}

}  // namespace

DecodedText decode_utf8(std::string_view bytes) {
  // Valid input is copied as is; otherwise utf8_lossy makes the replacements.
  if (check_utf8(bytes)) return {std::string(bytes), true};
  return {utf8_lossy(bytes), false};
}

DecodedText decode_utf16le(std::string_view bytes) { return decode_utf16(bytes, false); }
DecodedText decode_utf16be(std::string_view bytes) { return decode_utf16(bytes, true); }

std::optional<ByteOrderMark> sniff_byte_order_mark(std::string_view bytes) {
  // Only these three marks are recognised; any other start leaves the fallback in force.
  if (bytes.starts_with("\xEF\xBB\xBF")) return ByteOrderMark{TextEncoding::utf8, 3};
  if (bytes.starts_with("\xFE\xFF")) return ByteOrderMark{TextEncoding::utf16be, 2};
  if (bytes.starts_with("\xFF\xFE")) return ByteOrderMark{TextEncoding::utf16le, 2};
  return std::nullopt;
}

DecodedText decode_with_bom_sniffing(std::string_view bytes, TextEncoding fallback) {
  TextEncoding encoding = fallback;
  if (const auto bom = sniff_byte_order_mark(bytes)) {
    encoding = bom->encoding;
    bytes.remove_prefix(bom->length);
  }
  switch (encoding) {
    case TextEncoding::utf8:
      return decode_utf8(bytes);
    case TextEncoding::utf16le:
      return decode_utf16le(bytes);
    case TextEncoding::utf16be:
      return decode_utf16be(bytes);
  }
  // Reached only if encoding holds none of the three enumerators.
  return decode_utf8(bytes);
}

}  // namespace platform
