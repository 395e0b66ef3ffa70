/*
 * Tests the PNG and ICO codecs: synthetic gradient images are encoded and decoded back with exact
 * pixel equality, header bytes are checked, and truncated or mislabelled input must be refused.
 */
#include "platform/image.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Each channel byte comes from x and y, so every pixel differs and a flipped row order shows;
// pixel (2,1) is {20, 10, 3, 2}.
Image gradient(int w, int h) {
  Image image{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.rgba.insert(image.rgba.end(), {static_cast<unsigned char>(x * 10), static_cast<unsigned char>(y * 10),
                                           static_cast<unsigned char>(x + y), static_cast<unsigned char>(x * y)});
  return image;
}

TEST(Png, RoundTripsPixelsExactly) {
  const Image image = gradient(7, 5);
  auto png = encode_png(image);
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  auto back = decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 5);
  EXPECT_EQ(back->rgba, image.rgba);
  // Thirty bytes end inside the 25-byte IHDR chunk after the 8-byte signature, so decoding must
  // fail.
  EXPECT_FALSE(decode_png(png->substr(0, 30)));
  // Three bytes are not 2 * 2 * 4 = 16, so the encoder refuses the buffer.
  EXPECT_FALSE(encode_png(Image{2, 2, {1, 2, 3}}));
}

TEST(Ico, TheFirstImageComesBack) {
  auto ico = encode_ico({gradient(16, 16), gradient(24, 24), gradient(32, 32), gradient(48, 48)});
  ASSERT_TRUE(ico);
  // Header: reserved 0, type 1 (icon), four entries; the first entry says 16 x 16 at 32 bits.
  EXPECT_EQ(ico->substr(0, 6), std::string("\0\0\1\0\4\0", 6));
  EXPECT_EQ(static_cast<unsigned char>((*ico)[6]), 16);
  EXPECT_EQ(static_cast<unsigned char>((*ico)[12]), 32);
  auto first = decode_ico_first_image(*ico);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rgba, gradient(16, 16).rgba);
}

TEST(Ico, ReadsAClassicBitmapEntryAndRefusesBrokenFiles) {
  // One 2 x 2 image as a 32-bit bitmap: rows from the bottom, BGRA, then the AND mask.
  std::string dib(40, '\0');
  dib[0] = 40;
  dib[4] = 2;
  dib[8] = 4;  // twice the height
  dib[12] = 1;
  dib[14] = 32;
  const unsigned char bottom_left[] = {3, 2, 1, 255}, others[] = {0, 0, 255, 128};
  dib.append(reinterpret_cast<const char*>(bottom_left), 4);
  for (int i = 0; i < 3; ++i) dib.append(reinterpret_cast<const char*>(others), 4);
  // The AND mask has two rows of one bit per pixel, each padded to 4 bytes, giving 8 bytes.
  dib.append(8, '\0');
  std::string ico("\0\0\1\0\1\0", 6);
  ico += std::string("\2\2\0\0\1\0\x20\0", 8);
  const auto size = static_cast<char>(dib.size());
  // The data offset 22 is the 6-byte header plus one 16-byte directory entry.
  ico += std::string{size, 0, 0, 0, 22, 0, 0, 0};
  ico += dib;
  auto image = decode_ico_first_image(ico);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->rgba.size(), 16u);
  // The first bitmap row is the bottom one, so its BGRA {3, 2, 1} lands at index 8, the start of
  // row 1, as RGBA.
  EXPECT_EQ(std::vector<unsigned char>(image->rgba.begin() + 8, image->rgba.begin() + 12),
            (std::vector<unsigned char>{1, 2, 3, 255}));  // bottom-left, now RGBA in the last row
  EXPECT_EQ(std::vector<unsigned char>(image->rgba.begin(), image->rgba.begin() + 4),
            (std::vector<unsigned char>{255, 0, 0, 128}));

  EXPECT_FALSE(decode_ico_first_image(""));
  EXPECT_FALSE(decode_ico_first_image(ico.substr(0, 30)));
  EXPECT_FALSE(decode_ico_first_image(std::string("\0\0\2\0\1\0", 6) + ico.substr(6)));  // a cursor file
}

}  // namespace
}  // namespace platform
