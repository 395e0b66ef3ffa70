// What a paint draws, as the recording canvas received it: positions, colours and texts.
#include <gmock/gmock.h>

#include "overlay/overlay_paint.h"
#include "overlay_fixture.h"

namespace ostrel {
namespace {

using namespace overlay_testing;
using testsupport::PaintOp;
using Kind = PaintOp::Kind;
namespace colours = overlay_colours;

// Held in a function-local static so a plain function pointer can hand it to paint(); every test
// shares this one empty table, so no seat gets a tag.
const SeatTagTable& no_tags() {
  static const SeatTagTable table;
  return table;
}

// Each key is matched against the seat names of sample_record(): "溧阳路" against the first buyer,
// "某某" against the second, "宽" against "宽度营业部". The seller "卖方席位" matches none, which gives the
// count of three tags checked in TagsAreCentredOnTheirColumn.
const SeatTagTable& sample_tags() {
  static const SeatTagTable table({{"溧阳路", "游资甲"}, {"某某", "W"}, {"宽", "宽标签"}});
  return table;
}

// The amounts cover each way a cell is formatted: 123456789 becomes "1.23亿", 25000 becomes "2万",
// 0.5 becomes "0" and 99999999 becomes "10000万". The empty b1sell, the unparsable "abc" and every
// field left unset show "--". Only four of the twenty amount cells carry a value, which gives the
// expected 16 dashes.
LhbRecord sample_record() {
  LhbRecord r;
  r.scode = "600001";
  r.sname = "示例股份";
  r.stime = "2024-03-05";
  r.sreason = "日涨幅偏离值达7%的证券";
  r.b1name = "中信证券上海溧阳路营业部";
  r.b1buy = "123456789";
  r.b1sell = "";
  r.b2name = "某某营业部";
  r.b2buy = "25000";
  r.b2sell = "abc";
  r.b3name = "宽度营业部";
  r.s1name = "卖方席位";
  r.s1buy = "0.5";
  r.s1sell = "99999999";
  return r;
}

// Keeps the canvas order of the ops, which the index-based checks in TwoTablesOfFiveRows depend
// on.
std::vector<PaintOp> of_kind(const std::vector<PaintOp>& ops, Kind kind) {
  std::vector<PaintOp> out;
  for (const auto& op : ops)
    if (op.kind == kind) out.push_back(op);
  return out;
}

// Returns a pointer into ops, so the vector must outlive it; returns null when no text op has
// exactly this text.
const PaintOp* text_op(const std::vector<PaintOp>& ops, std::string_view text) {
  for (const auto& op : ops)
    if (op.kind == Kind::text && op.text == text) return &op;
  return nullptr;
}

// Paints on a 650×320 canvas, the panel's size, with font handle 5. widths gives a fixed measured
// width for the strings it lists, which the centring checks rely on. Returns the ops in the order
// they were drawn.
std::vector<PaintOp> paint(const std::vector<LhbRecord>* records, const SeatTagTable& (*tags)() = no_tags,
                           std::map<std::string, int, std::less<>> widths = {}) {
  testsupport::RecordingCanvas canvas(650, 320);
  canvas.widths = std::move(widths);
  paint_overlay(canvas, 5, records, tags);
  return canvas.ops;
}

// A null pointer and an empty vector must behave alike: only the full-size rounded background with
// radius 12, then the font selection.
TEST(OverlayPaint, WithoutRecordsOnlyThePanel) {
  const std::vector<LhbRecord> empty;
  for (const auto* records : {static_cast<const std::vector<LhbRecord>*>(nullptr), &empty}) {
    const auto ops = paint(records);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0],
              (PaintOp{.kind = Kind::round_rect, .rect = {0, 0, 650, 320}, .colour = {44, 44, 44}, .size = 12}));
    EXPECT_EQ(ops[1], (PaintOp{.kind = Kind::select_font, .font = 5}));
  }
}

TEST(OverlayPaint, HeaderAndSecondLine) {
  const std::vector<LhbRecord> records = {sample_record()};
  const auto ops = paint(&records);
  const auto* header = text_op(ops, "示例股份 (600001)");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->at, (desk::Point{15, 15}));
  EXPECT_EQ(header->colour, colours::kHeaderPlain);
  const auto* second = text_op(ops, "日期: 2024-03-05   原因: 日涨幅偏离值达7%的证券");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at, (desk::Point{15, 40}));
  EXPECT_EQ(second->colour, (desk::Rgb{224, 224, 224}));
}

// The header colour and the wide separator's colour follow the reason text. The table pins these
// cases: "3 个" with a space and an empty reason stay green, and the other five turn red. In each
// case the width-2 line at y 193 spans x 15 to 635.
TEST(OverlayPaint, ReasonWordsMakeTheHeaderRed) {
  struct Case {
    std::string reason;
    desk::Rgb header;
  };
  const Case cases[] = {
      {"连续三个交易日内涨幅偏离值累计达20%", {255, 92, 92}},
      {"有价格涨跌幅限制的日收盘价格涨幅偏离值达到7%的前3个", {255, 92, 92}},
      {"期间", {255, 92, 92}},
      {"最近", {255, 92, 92}},
      {"三个", {255, 92, 92}},
      {"日涨幅偏离值达7%的证券", {102, 204, 0}},
      {"3 个", {102, 204, 0}},
      {"", {102, 204, 0}},
  };
  for (const auto& c : cases) {
    auto record = sample_record();
    record.sreason = c.reason;
    const std::vector<LhbRecord> records = {record};
    const auto ops = paint(&records);
    EXPECT_EQ(text_op(ops, "示例股份 (600001)")->colour, c.header) << c.reason;
    const auto separators = of_kind(ops, Kind::line);
    const auto wide =
        std::find_if(separators.begin(), separators.end(), [](const PaintOp& op) { return op.size == 2; });
    ASSERT_NE(wide, separators.end());
    EXPECT_EQ(*wide, (PaintOp{.kind = Kind::line, .at = {15, 193}, .to = {635, 193}, .colour = c.header, .size = 2}))
        << c.reason;
  }
}

// Each table has five rows of height 24. The first starts at 65, so its rows are 65 + 24k. The
// second starts at 201, below the separator at 193. The fill depends on the row within its table,
// i % 5 % 2: rows 0, 2 and 4 get 58 and rows 1 and 3 get 50, so i = 5 is light again.
TEST(OverlayPaint, TwoTablesOfFiveRows) {
  const std::vector<LhbRecord> records = {sample_record()};
  const auto ops = paint(&records);
  const auto rects = of_kind(ops, Kind::rectangle);
  ASSERT_EQ(rects.size(), 10u);
  const int tops[] = {65, 89, 113, 137, 161, 201, 225, 249, 273, 297};
  for (int i = 0; i < 10; ++i) {
    const desk::Rgb fill = i % 5 % 2 == 0 ? desk::Rgb{58, 58, 58} : desk::Rgb{50, 50, 50};
    EXPECT_EQ(rects[i], (PaintOp{.kind = Kind::rectangle,
                                 .rect = {15, tops[i], 635, tops[i] + 24},
                                 .colour = fill,
                                 .outline = {74, 74, 74}}))
        << i;
  }
  std::vector<PaintOp> thin;
  for (const auto& op : of_kind(ops, Kind::line))
    if (op.size == 1) thin.push_back(op);
  // Each row line sits one pixel above the next row's top, at top + 23: 65 + 23 = 88 for the first
  // and 161 + 23 = 184 for the fifth.
  ASSERT_EQ(thin.size(), 16u);  // per table five row lines, then three column lines
  EXPECT_EQ(thin[0], (PaintOp{.kind = Kind::line, .at = {15, 88}, .to = {635, 88}, .colour = {74, 74, 74}, .size = 1}));
  EXPECT_EQ(thin[4].at, (desk::Point{15, 184}));
  for (int t = 0; t < 2; ++t) {
    const int top = t == 0 ? 65 : 201;
    for (int c = 0; c < 3; ++c) {
      // Each column line spans its table's five rows, top to top + 120.
      const int x = std::array{375, 455, 565}[c];
      EXPECT_EQ(thin[t * 8 + 5 + c],
                (PaintOp{.kind = Kind::line, .at = {x, top}, .to = {x, top + 120}, .colour = {74, 74, 74}, .size = 1}));
    }
  }
  // 297 + 23 = 320, which equals the canvas height, so the visible pixels end at 319.
  EXPECT_EQ(thin[12].at, (desk::Point{15, 320}));  // the last row line, below the client area
}

// Seat names start at x 25, ten pixels inside the row. Buy amounts start at 460 and sell amounts
// at 570, five pixels right of the column lines at 455 and 565. Each text sits five pixels below
// its row top, for example 65 + 5 = 70 and 201 + 5 = 206.
TEST(OverlayPaint, SeatNamesAndAmountsInTheirColumns) {
  const std::vector<LhbRecord> records = {sample_record()};
  const auto ops = paint(&records);
  struct Expect {
    std::string text;
    desk::Point at;
    desk::Rgb colour;
  };
  const Expect expected[] = {
      {"中信证券上海溧阳路营业部", {25, 70}, {255, 140, 0}},
      {"1.23亿", {460, 70}, {224, 224, 224}},
      {"2万", {460, 94}, {224, 224, 224}},
      {"卖方席位", {25, 206}, {255, 140, 0}},
      {"0", {460, 206}, {224, 224, 224}},
      {"10000万", {570, 206}, {224, 224, 224}},
  };
  for (const auto& e : expected) {
    const auto* op = text_op(ops, e.text);
    ASSERT_TRUE(op) << e.text;
    EXPECT_EQ(op->at, e.at) << e.text;
    EXPECT_EQ(op->colour, e.colour) << e.text;
  }
  // Empty, unparsable and missing amounts show "--" in both columns of every row.
  int dashes = 0;
  for (const auto& op : of_kind(ops, Kind::text)) dashes += op.text == "--";
  EXPECT_EQ(dashes, 20 - 4);
}

// Tags are centred on the column from 375 to 455, whose centre is 415, at x = 415 - width / 2 with
// integer division. A width of 40 gives 395, a width of 41 also gives 395 because 41 / 2 = 20, and
// a width of 7 gives 412.
TEST(OverlayPaint, TagsAreCentredOnTheirColumn) {
  const std::vector<LhbRecord> records = {sample_record()};
  const auto ops = paint(&records, sample_tags, {{"游资甲", 40}, {"W", 41}, {"宽标签", 7}});
  struct Case {
    std::string tag;
    desk::Point at;
  };
  const Case cases[] = {{"游资甲", {395, 70}}, {"W", {395, 94}}, {"宽标签", {412, 118}}};
  for (const auto& c : cases) {
    const auto* op = text_op(ops, c.tag);
    ASSERT_TRUE(op) << c.tag;
    EXPECT_EQ(op->at, c.at) << c.tag;
    EXPECT_EQ(op->colour, (desk::Rgb{255, 255, 255})) << c.tag;
  }
  int tags = 0;
  for (const auto& op : of_kind(ops, Kind::text)) tags += op.colour == desk::Rgb{255, 255, 255};
  EXPECT_EQ(tags, 3);  // seats without a matching key get none
}

TEST(OverlayPaint, OnlyTheFirstRecordIsDrawn) {
  auto second = sample_record();
  second.sname = "第二条";
  const std::vector<LhbRecord> records = {sample_record(), second};
  const auto ops = paint(&records);
  EXPECT_TRUE(text_op(ops, "示例股份 (600001)"));
  EXPECT_FALSE(text_op(ops, "第二条 (600001)"));
  EXPECT_EQ(of_kind(ops, Kind::rectangle).size(), 10u);
}

// The returned y is top + 5 × 24: 65 gives 185 and -10 gives 110, so a negative top is accepted.
// The rows' right edge is width - 15, which is 385 for width 400. The last row spans -10 + 4 × 24
// = 86 to 110.
TEST(OverlayPaint, TheSeatTableReturnsTheYBelowIt) {
  testsupport::RecordingCanvas canvas(650, 320);
  const SeatRows seats{};
  EXPECT_EQ(draw_seat_table(canvas, 650, seats, 65, no_tags), 185);
  EXPECT_EQ(draw_seat_table(canvas, 400, seats, -10, no_tags), 110);
  EXPECT_EQ(of_kind(canvas.ops, Kind::rectangle).back().rect, (desk::Rect{15, 86, 385, 110}));
}

}  // namespace
}  // namespace ostrel
