// What the screenshot tool looks for in a picture before it keeps it: more than a blank fill, the
// same pixels as the frame before, and a page whose content has moved (scrolled) since an earlier
// picture. Plain pixel buffers, so that the checks are tested without an X server.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace screenshot {

// 32-bit pixels, 0x??RRGGBB (cairo's RGB24: the top byte means nothing), rows `stride` bytes apart.
struct Pixels {
  const unsigned char* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// "X,Y,W,H" with W and H positive, or none.
std::optional<Rect> parse_rect(const std::string& text);

// Distinct colours in `area` (clipped to the picture), sampling every other pixel of every other
// row, counted up to `limit`: a blank or unfilled area has one or two.
int colours(const Pixels& picture, Rect area, int limit);
int colours(const Pixels& picture, int limit);

// Whether two pictures have the same size and pixels.
bool same_pixels(const Pixels& a, const Pixels& b);

// How the content of `now` lies against `earlier`: `shift` rows up (a page scrolled down by that
// much; negative: scrolled up), with the number of row pieces that agree with that shift, against
// those that stayed in place. Only row pieces found once in each picture are counted, so that
// plain fills, borders and repeated patterns, which match at any shift, count for none. Pictures
// of different sizes are not compared (no movement).
struct Movement {
  int shift = 0;
  int moved_pieces = 0;  // pieces that agree with `shift`
  int still_pieces = 0;  // pieces found at the same row in both
};
Movement vertical_movement(const Pixels& earlier, const Pixels& now);

// Whether `now` shows `earlier`'s content scrolled down: moved up by a shift that enough pieces
// agree on, clearly more than stayed in place. Content that only changed in place (a page drawing
// the rest of itself, a message appearing) is not a scroll, nor is content pushed down by
// something drawn above it.
bool scrolled_down(const Movement& movement);

}  // namespace screenshot
