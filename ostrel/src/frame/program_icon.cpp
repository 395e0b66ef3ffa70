#include "frame/program_icon.h"

#include <cmath>
#include <cstddef>

namespace ostrel {

std::vector<unsigned char> program_icon_rgba(int size) {
  // A red ring with a stroke through it, scaled to the size.
  std::vector<unsigned char> rgba(static_cast<std::size_t>(size * size * 4), 0);
  const double c = (size - 1) / 2.0, outer = size * 0.47, inner = size * 0.28;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double d = std::hypot(x - c, y - c);
      const bool ring = d <= outer && d >= inner;
      const bool stroke = std::abs((x - c) + (y - c)) <= size * 0.09 && d <= outer;
      if (!ring && !stroke) continue;
      unsigned char* p = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
      p[0] = 0xD9;
      p[1] = 0x1E;
      p[2] = 0x1E;
      p[3] = 0xFF;
    }
  }
  return rgba;
}

}  // namespace ostrel
