// Pictures as straight RGBA pixels, and the PNG and ICO files that hold them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;  // rows from the top, 4 bytes a pixel
};

Result<Image> decode_png(std::string_view bytes);
Result<std::string> encode_png(const Image& image);

// An ICO file whose images are stored as PNG, in the given order.
Result<std::string> encode_ico(const std::vector<Image>& images);
// The first image of an ICO file (PNG-stored or classic 32-bit bitmap).
Result<Image> decode_ico_first_image(std::string_view bytes);

}  // namespace platform
