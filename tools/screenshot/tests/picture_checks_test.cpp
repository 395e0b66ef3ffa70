// The screenshot tool's checks on pictures built here: what counts as a scroll against a page
// that only redrew or grew in place, areas that hold a fill or more, the area syntax.
#include "picture_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace screenshot {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF, kGrey = 0xE9E9E9, kBorder = 0xCCCCCC;

// A picture held in memory.
struct Image {
  int width, height;
  std::vector<std::uint32_t> px;
  Image(int w, int h, std::uint32_t fill) : width(w), height(h), px(static_cast<std::size_t>(w) * h, fill) {}
  std::uint32_t& at(int x, int y) { return px[static_cast<std::size_t>(y) * width + x]; }
  Pixels view() const {
    return {reinterpret_cast<const unsigned char*>(px.data()), width * 4, width, height};
  }
  void fill(int x, int y, int w, int h, std::uint32_t colour) {
    for (int j = y; j < y + h && j < height; ++j)
      for (int i = x; i < x + w && i < width; ++i)
        if (j >= 0) at(i, j) = colour;
  }
};

// A page like the settings page: lines of text-like marks on white, a panel with a plain fill and
// borders (rows repeated many times), 600 rows tall.
Image page() {
  Image p(240, 600, kWhite);
  std::uint32_t seed = 12345;
  for (int line = 0; line < 600 / 24; ++line) {
    if (line % 6 == 3) {  // a bordered panel of one plain fill
      p.fill(10, line * 24, 220, 24, kGrey);
      p.fill(10, line * 24, 1, 24, kBorder);
      p.fill(229, line * 24, 1, 24, kBorder);
      continue;
    }
    for (int y = line * 24 + 4; y < line * 24 + 18; ++y)
      for (int x = 8; x < 232; ++x) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 28) < 5) p.at(x, y) = (seed >> 8) & 0x3F3F3Fu;
      }
  }
  return p;
}

// The window's view of `p`, `offset` rows down, `height` rows tall.
Image view_of(const Image& p, int offset, int height = 200) {
  Image v(p.width, height, kWhite);
  for (int y = 0; y < height && y + offset < p.height; ++y)
    for (int x = 0; x < p.width; ++x) v.at(x, y) = p.px[static_cast<std::size_t>(y + offset) * p.width + x];
  return v;
}

Image with_message(Image v) {  // a fixed message box in the lower right corner, over the page
  v.fill(150, 160, 80, 30, 0x333333);
  v.fill(160, 170, 50, 2, kWhite);
  v.fill(160, 176, 35, 2, kWhite);
  return v;
}

struct MovementCase {
  std::string what;
  Image earlier, now;
  bool scrolled;
  int shift;  // checked when scrolled
};

TEST(PictureChecks, TellsAScrollFromARedrawInPlace) {
  const Image full = page();
  Image half = view_of(full, 0);
  half.fill(0, 100, 240, 100, kWhite);  // the lower part not drawn yet
  Image top = view_of(full, 0);
  Image pushed(240, 200, kWhite);  // something 30 rows tall drawn above the content
  for (int y = 30; y < 200; ++y)
    for (int x = 0; x < 240; ++x) pushed.at(x, y) = top.at(x, y - 30);
  const Image plain_panel = [] {
    Image p(240, 600, kWhite);
    p.fill(10, 0, 220, 600, kGrey);
    p.fill(10, 0, 1, 600, kBorder);
    return p;
  }();
  const MovementCase cases[] = {
      {"scrolled down 120 rows", view_of(full, 0), view_of(full, 120), true, 120},
      {"scrolled down 1 row", view_of(full, 0), view_of(full, 1), true, 1},
      {"scrolled with a fixed message box in both", with_message(view_of(full, 0)), with_message(view_of(full, 70)),
       true, 70},
      {"scrolled while a message box went away", with_message(view_of(full, 0)), view_of(full, 90), true, 90},
      {"the same picture", view_of(full, 0), view_of(full, 0), false, 0},
      {"the rest of the page drawn in place", half, view_of(full, 0), false, 0},
      {"a message box drawn in place", view_of(full, 0), with_message(view_of(full, 0)), false, 0},
      {"content pushed down by something drawn above it", view_of(full, 0), pushed, false, 0},
      {"scrolled up", view_of(full, 150), view_of(full, 50), false, 0},
      {"scrolled out of sight: nothing in common", view_of(full, 0), view_of(full, 300), false, 0},
      {"only plain fills and borders, which fit any shift", view_of(plain_panel, 0), view_of(plain_panel, 100),
       false, 0},
      {"another size", view_of(full, 0), view_of(full, 120, 150), false, 0},
  };
  for (const auto& c : cases) {
    const Movement m = vertical_movement(c.earlier.view(), c.now.view());
    EXPECT_EQ(scrolled_down(m), c.scrolled)
        << c.what << ": shift " << m.shift << ", moved " << m.moved_pieces << ", still " << m.still_pieces;
    if (c.scrolled) {
      EXPECT_EQ(m.shift, c.shift) << c.what;
    }
  }
}

TEST(PictureChecks, CountsTheDistinctColoursOfAnAreaUpToALimit) {
  const Image full = page();
  const Pixels p = full.view();
  EXPECT_EQ(colours(p, 16), 16);
  EXPECT_EQ(colours(p, {12, 72, 200, 24}, 16), 1);                  // inside the plain panel
  EXPECT_EQ(colours(p, {0, 72, 240, 24}, 16), 3);                   // with its borders and the page
  EXPECT_EQ(colours(p, {8, 4, 224, 14}, 16), 16);                   // a line of marks
  EXPECT_EQ(colours(p, {200, 594, 500, 500}, 16), 1);               // clipped to the picture
  EXPECT_EQ(colours(p, {300, 700, 10, 10}, 16), 0);                 // wholly outside
  const Image white(64, 64, kWhite);
  EXPECT_EQ(colours(white.view(), 16), 1);
}

TEST(PictureChecks, SamePixelsComparesSizeAndEveryPixel) {
  const Image a = view_of(page(), 0);
  Image b = a;
  EXPECT_TRUE(same_pixels(a.view(), b.view()));
  b.at(239, 199) ^= 1;
  EXPECT_FALSE(same_pixels(a.view(), b.view()));
  EXPECT_FALSE(same_pixels(a.view(), view_of(page(), 0, 199).view()));
  Image top_byte = a;  // cairo's RGB24 leaves the top byte undefined
  top_byte.at(5, 5) |= 0xFF000000u;
  EXPECT_TRUE(same_pixels(a.view(), top_byte.view()));
}

TEST(PictureChecks, AnAreaIsFourNumbersWithAPositiveSize) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {{"45,200,250,400", true}, {"0,0,1,1", true},  {"45,200,250", false},
                        {"45,200,250,400,", false}, {"45,200,0,400", false}, {"-1,200,250,400", false},
                        {"45, 200,250,400", false}, {"a,b,c,d", false}, {"", false},
                        {"1,2,3,99999999999", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_rect(c.text).has_value(), c.valid) << c.text;
  const auto r = parse_rect("45,200,250,400");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::make_tuple(r->x, r->y, r->width, r->height), std::make_tuple(45, 200, 250, 400));
}

}  // namespace
}  // namespace screenshot
