#include "frame/program_icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace ostrel {
namespace {

struct Colour {
  unsigned char r, g, b;
};
constexpr Colour kEdge{0x14, 0x4C, 0x94};  // darker rim: the tile stands out on light panels too
constexpr Colour kTile{0x1F, 0x6F, 0xD0};
constexpr Colour kBar{0xFF, 0xFF, 0xFF};
constexpr Colour kLine{0xFF, 0xC4, 0x2E};

struct Point {
  double x, y;
};

double distance_to_segment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

bool in_triangle(Point p, Point a, Point b, Point c) {
  const auto side = [](Point u, Point v, Point w) { return (u.x - w.x) * (v.y - w.y) - (v.x - w.x) * (u.y - w.y); };
  const double d1 = side(p, a, b), d2 = side(p, b, c), d3 = side(p, c, a);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

// Inside a square of side 1 - 2 * inset with corners rounded to `radius`.
bool in_rounded_square(Point p, double inset, double radius) {
  const double lo = inset + radius, hi = 1 - inset - radius;
  return std::hypot(p.x - std::clamp(p.x, lo, hi), p.y - std::clamp(p.y, lo, hi)) <= radius;
}

// The colour at a point of the unit square (y down), none outside the tile: a rising chart, three
// bars under a line that ends in an arrow. The bars' edges fall on whole pixels at 16 px.
const Colour* colour_at(Point p) {
  if (!in_rounded_square(p, 0, 0.22)) return nullptr;
  const Colour* colour = in_rounded_square(p, 0.06, 0.16) ? &kTile : &kEdge;
  constexpr std::array<std::array<double, 2>, 3> bars{
      {{3 / 16.0, 10 / 16.0}, {7 / 16.0, 8 / 16.0}, {11 / 16.0, 6 / 16.0}}};
  for (const auto& [left, top] : bars)
    if (p.x >= left && p.x <= left + 3 / 16.0 && p.y >= top && p.y <= 13 / 16.0) colour = &kBar;
  constexpr std::array<Point, 4> line{{{0.16, 0.45}, {0.38, 0.28}, {0.53, 0.36}, {0.70, 0.22}}};
  for (std::size_t i = 0; i + 1 < line.size(); ++i)
    if (distance_to_segment(p, line[i], line[i + 1]) <= 0.055) colour = &kLine;
  if (in_triangle(p, {0.86, 0.12}, {0.62, 0.14}, {0.80, 0.34})) colour = &kLine;
  return colour;
}

}  // namespace

std::vector<unsigned char> program_icon_rgba(int size) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(size * size * 4), 0);
  // Each pixel averages 6 x 6 samples: smooth edges at every size.
  constexpr int kSamples = 6;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int r = 0, g = 0, b = 0, covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Point p{(x + (sx + 0.5) / kSamples) / size, (y + (sy + 0.5) / kSamples) / size};
          if (const Colour* c = colour_at(p)) {
            r += c->r;
            g += c->g;
            b += c->b;
            ++covered;
          }
        }
      }
      if (covered == 0) continue;
      unsigned char* out = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
      out[0] = static_cast<unsigned char>(r / covered);
      out[1] = static_cast<unsigned char>(g / covered);
      out[2] = static_cast<unsigned char>(b / covered);
      out[3] = static_cast<unsigned char>(255 * covered / (kSamples * kSamples));
    }
  }
  return rgba;
}

}  // namespace ostrel
