/*
 * Converts between RGBA images and the PNG and ICO formats. PNG goes through libpng's simplified
 * API, with every decoded image converted to 8-bit RGBA. encode_ico encodes each image as a PNG
 * and writes them behind a little-endian ICO directory. decode_ico_first_image reads only the
 * first directory entry and passes its bytes to decode_png or decode_bmp32. The
 * u16/u32/put16/put32 helpers do the byte order for both directions.
 */
#include <png.h>

#include <cstring>

#include "platform/image.h"

namespace platform {
namespace {

// Reads two bytes at `at` as a little-endian value, e.g. 0x34 0x12 gives 0x1234. The caller makes
// sure both bytes lie inside `b`.
unsigned u16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | (std::uint32_t(u16(b, at + 2)) << 16); }
// Appends the low byte first, the order that u16 reads back.
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A classic ICO bitmap: BITMAPINFOHEADER, 32 bits a pixel, rows from the bottom, BGRA.
Result<Image> decode_bmp32(std::string_view dib) {
  // The header's first field is its own size; the pixels begin after it (see offset below).
  if (dib.size() < 40 || u32(dib, 0) < 40) return fail("icon bitmap header is truncated");
  const int width = static_cast<int>(u32(dib, 4));
  // The height field counts the colour rows and the mask rows together: 64 here means 32 rows of
  // pixels.
  const int height = static_cast<int>(u32(dib, 8)) / 2;  // colour rows, then the mask
  if (u16(dib, 14) != 32) return fail("only 32-bit icon bitmaps are supported");
  const std::size_t offset = u32(dib, 0);
  // Only the colour rows must be present. For a 16×16 image with a 40-byte header, that is 40 +
  // 1024 bytes.
  if (width <= 0 || height <= 0 || dib.size() < offset + std::size_t(width) * height * 4)
    return fail("icon bitmap is truncated");
  Image image{width, height, std::vector<unsigned char>(std::size_t(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Source rows run bottom-up, so output row y reads source row height-1-y. The swap of bytes
      // 0 and 2 turns BGRA into RGBA.
      const auto* s = &dib[offset + (std::size_t(height - 1 - y) * width + x) * 4];
      unsigned char* d = &image.rgba[(std::size_t(y) * width + x) * 4];
      d[0] = static_cast<unsigned char>(s[2]);
      d[1] = static_cast<unsigned char>(s[1]);
      d[2] = static_cast<unsigned char>(s[0]);
      d[3] = static_cast<unsigned char>(s[3]);
    }
  return image;
}

}  // namespace

Result<Image> decode_png(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return fail(std::string("PNG: ") + png.message);
  // Asking for RGBA makes libpng convert any colour type and bit depth, so the buffer is always 4
  // bytes a pixel.
  png.format = PNG_FORMAT_RGBA;
  Image image{static_cast<int>(png.width), static_cast<int>(png.height),
              std::vector<unsigned char>(PNG_IMAGE_SIZE(png))};
  // A row stride of 0 lets libpng use the packed stride of width × 4.
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string text = std::string("PNG: ") + png.message;
    png_image_free(&png);
    return fail(text);
  }
  return image;
}

Result<std::string> encode_png(const Image& image) {
  // The pixels must fill the size exactly: a 2×3 image needs 24 bytes.
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return fail("PNG: the pixels do not match the size");
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer, the call only reports the encoded size in `size`. The second call writes
  // into a buffer of that size, and the resize keeps what was actually written.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
    return fail(std::string("PNG: ") + png.message);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
    return fail(std::string("PNG: ") + png.message);
  out.resize(size);
  return out;
}

Result<std::string> encode_ico(const std::vector<Image>& images) {
  std::vector<std::string> pngs;
  for (const Image& image : images) {
    if (image.width > 256 || image.height > 256) return fail("ICO images are at most 256 pixels");
    auto png = encode_png(image);
    if (!png) return fail(png.error());
    pngs.push_back(std::move(*png));
  }
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<unsigned>(images.size()));
  // The first image starts after the 6-byte header and one 16-byte entry per image: 38 for two
  // images.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  // The directory: reserved 0, type 1 (icon), the count, then 16 bytes an image. Each image is
  // stored as PNG; its entry's size bytes hold 1 to 255, and 0 for 256.
  for (std::size_t i = 0; i < images.size(); ++i) {
    out += static_cast<char>(images[i].width == 256 ? 0 : images[i].width);
    out += static_cast<char>(images[i].height == 256 ? 0 : images[i].height);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits a pixel
    // Each entry holds its PNG's length and position. Offsets grow by each length, so the images
    // follow the directory back to back, in order.
    put32(out, static_cast<std::uint32_t>(pngs[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const std::string& png : pngs) out += png;
  return out;
}

Result<Image> decode_ico_first_image(std::string_view bytes) {
  // The 22 bytes are the header plus one directory entry. The checks require the reserved 0, type
  // 1 and a nonzero count.
  if (bytes.size() < 22 || u16(bytes, 0) != 0 || u16(bytes, 2) != 1 || u16(bytes, 4) == 0)
    return fail("not an ICO file");
  // The first directory entry, after the 6-byte header: the image's size and offset.
  const std::uint32_t size = u32(bytes, 6 + 8), offset = u32(bytes, 6 + 12);
  // Comparing size with bytes.size() - offset, after offset is known to fit, avoids an offset +
  // size sum that could wrap.
  if (offset > bytes.size() || size > bytes.size() - offset) return fail("ICO image lies outside the file");
  const std::string_view data = bytes.substr(offset, size);
  // Data that begins with the PNG signature is decoded as PNG; anything else goes to decode_bmp32,
  // which accepts only 32-bit bitmaps.
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return decode_png(data);
  return decode_bmp32(data);
}

}  // namespace platform
