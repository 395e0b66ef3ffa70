/*
 * Draws the overlay's content onto a canvas. paint_overlay fills the rounded dark panel, selects
 * the font, then takes the first record only: a title line coloured by header_colour, a date and
 * reason line, the buy-seat table from y 65, a 2-pixel rule in the header colour, and the
 * sell-seat table 16 pixels below the buy table. buy_rows and sell_rows flatten a record's five
 * seats into triples that draw_seat_table reads at indexes 3r, 3r+1 and 3r+2, with tags found
 * through the passed table function and amounts passed through format_amount.
 */
#include "overlay/overlay_paint.h"

#include <fmt/format.h>

#include "overlay/amount.h"

namespace ostrel {

namespace desk = platform::desktop;
using namespace overlay_colours;

namespace {

constexpr int kMargin = 15;
constexpr int kRowHeight = 24;
constexpr int kRows = 5;
constexpr int kNameX = 25;
constexpr int kTagCentre = 415;
constexpr int kBuyX = 460;
constexpr int kSellX = 570;
// The vertical separators, drawn over the whole table after its rows: 375 between name and tag,
// 455 between tag and buy, 565 between buy and sell.
constexpr int kColumnLines[] = {375, 455, 565};

SeatRows buy_rows(const LhbRecord& r) {
  return {r.b1name, r.b1buy,  r.b1sell, r.b2name, r.b2buy,  r.b2sell, r.b3name, r.b3buy,
          r.b3sell, r.b4name, r.b4buy,  r.b4sell, r.b5name, r.b5buy,  r.b5sell};
}

SeatRows sell_rows(const LhbRecord& r) {
  return {r.s1name, r.s1buy,  r.s1sell, r.s2name, r.s2buy,  r.s2sell, r.s3name, r.s3buy,
          r.s3sell, r.s4name, r.s4buy,  r.s4sell, r.s5name, r.s5buy,  r.s5sell};
}

}  // namespace

desk::Rgb header_colour(std::string_view reason) {
  for (std::string_view word : {"三个", "连续", "3个", "期间", "最近"})
    if (reason.find(word) != std::string_view::npos) return kHeaderAlert;
  return kHeaderPlain;
}

int draw_seat_table(desk::Canvas& canvas, int right, const SeatRows& seats, int top,
                    const SeatTagTable& (*seat_tags)()) {
  for (int r = 0; r < kRows; ++r) {
    const int y = top + kRowHeight * r;
    const std::string_view name = seats[static_cast<std::size_t>(3 * r)];
    // Rows r = 0, 2 and 4 (shown as rows 1, 3 and 5) take kRowOdd.
    canvas.rectangle({kMargin, y, right - kMargin, y + kRowHeight}, r % 2 == 0 ? kRowOdd : kRowEven, kGrid);
    canvas.text({kNameX, y + 5}, name, kSeatName);
    // A tag is centred on kTagCentre by half its measured width: a 40-pixel tag starts at x 395. A
    // missing or empty tag draws nothing.
    if (auto tag = find_seat_tag(seat_tags(), name); tag && !tag->empty()) {
      const int w = canvas.text_width(*tag);
      canvas.text({kTagCentre - w / 2, y + 5}, *tag, kSeatTag);
    }
    canvas.text({kBuyX, y + 5}, format_amount(seats[static_cast<std::size_t>(3 * r + 1)]), kText);
    canvas.text({kSellX, y + 5}, format_amount(seats[static_cast<std::size_t>(3 * r + 2)]), kText);
    canvas.line({kMargin, y + kRowHeight - 1}, {right - kMargin, y + kRowHeight - 1}, kGrid, 1);
  }
  // Five rows of 24 give top + 120; from top 65 the buy table ends at 185, the rule sits at 193
  // and the sell table spans 201 to 321.
  const int bottom = top + kRowHeight * kRows;
  for (int x : kColumnLines) canvas.line({x, top}, {x, bottom}, kGrid, 1);
  return bottom;
}

void paint_overlay(desk::Canvas& canvas, desk::FontId font, const std::vector<LhbRecord>* records,
                   const SeatTagTable& (*seat_tags)()) {
  const int right = canvas.width();
  canvas.fill_round_rect({0, 0, right, canvas.height()}, 12, 12, kBackground);
  // Font 0 means none was made, so the canvas keeps its current font.
  if (font != 0) canvas.select_font(font);
  // Without records only the empty panel is drawn.
  if (!records || records->empty()) return;

  const LhbRecord& record = records->front();
  const desk::Rgb header = header_colour(record.sreason);
  canvas.text({15, 15}, fmt::format("{} ({})", record.sname, record.scode), header);
  canvas.text({15, 40}, fmt::format("日期: {}   原因: {}", record.stime, record.sreason), kText);
  const int end = draw_seat_table(canvas, right, buy_rows(record), 65, seat_tags);
  canvas.line({kMargin, end + 8}, {right - kMargin, end + 8}, header, 2);
  draw_seat_table(canvas, right, sell_rows(record), end + 16, seat_tags);
}

}  // namespace ostrel
