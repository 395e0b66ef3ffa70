/*
 * Draws the overlay's shapes and texts onto a cairo context the caller hands in, with one pango
 * layout per canvas reused for every text. Font ids are looked up in a map the caller owns, and an
 * unknown id leaves the current font in place. The shape calls save and restore the cairo state,
 * so line width, antialiasing and transforms do not carry from one call to the next. Texts are
 * cleaned before pango sees them, and text and text_width each set the layout's text anew, so
 * measuring and then drawing a text lays it out twice.
 */
#include "cairo_canvas.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/text.h"

namespace platform::desktop {

PangoFontDescription* make_font_description(const FontSpec& spec) {
  PangoFontDescription* desc = pango_font_description_new();
  // The wished face goes first in the comma-separated family list, so pango tries it before the
  // fallbacks; an empty face gives the fallbacks alone.
  const std::string families = spec.face.empty() ? std::string(kFallbackFaces) : spec.face + "," + kFallbackFaces;
  pango_font_description_set_family(desc, families.c_str());
  // A pixel_height of 0 or less becomes 1 px, that is 1 * PANGO_SCALE in pango units.
  pango_font_description_set_absolute_size(desc, std::max(1, spec.pixel_height) * PANGO_SCALE);
  // The weight is clamped to 100..1000, so 50 becomes 100 and 1200 becomes 1000.
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(std::clamp(spec.weight, 100, 1000)));
  return desc;
}

CairoCanvas::CairoCanvas(cairo_t* cr, int width, int height, const std::map<FontId, PangoFontDescription*>& fonts,
                         const PangoFontDescription* default_font)
    : cr_(cr), width_(width), height_(height), fonts_(fonts), layout_(pango_cairo_create_layout(cr)) {
  pango_layout_set_font_description(layout_, default_font);
}

CairoCanvas::~CairoCanvas() { g_object_unref(layout_); }

void CairoCanvas::select_font(FontId font) {
  if (auto it = fonts_.find(font); it != fonts_.end()) pango_layout_set_font_description(layout_, it->second);
}

void CairoCanvas::set_colour(Rgb c) { cairo_set_source_rgb(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void CairoCanvas::fill_round_rect(const Rect& r, int ellipse_w, int ellipse_h, Rgb fill) {
  const double w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  // Radii are half the ellipse sizes, capped at half the rectangle: a rectangle 10 wide with
  // ellipse_w 30 gets rx 5, so its ends are fully round.
  const double rx = std::min(ellipse_w / 2.0, w / 2), ry = std::min(ellipse_h / 2.0, h / 2);
  cairo_save(cr_);
  cairo_new_path(cr_);
  if (rx > 0 && ry > 0) {
    // Corners as quarter ellipses: a unit circle scaled to the corner's radii.
    auto corner = [&](double cx, double cy, double from) {
      cairo_save(cr_);
      cairo_translate(cr_, cx, cy);
      cairo_scale(cr_, rx, ry);
      cairo_arc(cr_, 0, 0, 1, from, from + M_PI / 2);
      cairo_restore(cr_);
    };
    // Corners are added clockwise from the top right; cairo_arc joins each arc to the end of the
    // previous one with a straight edge, and close_path adds the last edge.
    corner(r.right - rx, r.top + ry, -M_PI / 2);
    corner(r.right - rx, r.bottom - ry, 0);
    corner(r.left + rx, r.bottom - ry, M_PI / 2);
    corner(r.left + rx, r.top + ry, M_PI);
    cairo_close_path(cr_);
  } else {
    cairo_rectangle(cr_, r.left, r.top, w, h);
  }
  set_colour(fill);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::rectangle(const Rect& r, Rgb fill, Rgb outline) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  cairo_save(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr_, r.left, r.top, w, h);
  set_colour(fill);
  cairo_fill(cr_);
  // The outline runs through pixel centres half a pixel in, so the 1-wide stroke covers exactly
  // the outermost ring of pixels: for w 10 it spans left+0.5 to left+9.5 and lights pixels left to
  // left+9.
  cairo_rectangle(cr_, r.left + 0.5, r.top + 0.5, w - 1, h - 1);
  cairo_set_line_width(cr_, 1);
  set_colour(outline);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::line(Point from, Point to, Rgb colour, int width) {
  if (width <= 0) width = 1;
  cairo_save(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr_, width);
  // An odd width centred on a pixel's middle covers whole pixels; an even one on its edge.
  const double centre = width % 2 ? 0.5 : 0.0;
  // Horizontal and vertical lines are shifted only across their length, so with butt caps they end
  // exactly at the given points; width 3 from y 4 is stroked at 4.5 and covers pixels 3 to 5.
  if (from.y == to.y) {
    cairo_move_to(cr_, from.x, from.y + centre);
    cairo_line_to(cr_, to.x, to.y + centre);
  } else if (from.x == to.x) {
    cairo_move_to(cr_, from.x + centre, from.y);
    cairo_line_to(cr_, to.x + centre, to.y);
  } else {
    cairo_move_to(cr_, from.x + centre, from.y + centre);
    cairo_line_to(cr_, to.x + centre, to.y + centre);
  }
  set_colour(colour);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::set_text(std::string_view utf8) {
  // Pango takes only well-formed UTF-8 without NUL characters; a megabyte is more than any
  // window can show.
  std::string text = utf8_lossy(utf8.substr(0, std::size_t{1} << 20));
  std::replace(text.begin(), text.end(), '\0', ' ');
  pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
}

void CairoCanvas::text(Point at, std::string_view utf8, Rgb colour) {
  // Empty text draws nothing and leaves the layout's previous text as it was.
  if (utf8.empty()) return;
  set_text(utf8);
  set_colour(colour);
  cairo_move_to(cr_, at.x, at.y);
  pango_cairo_show_layout(cr_, layout_);
}

int CairoCanvas::text_width(std::string_view utf8) {
  if (utf8.empty()) return 0;
  set_text(utf8);
  int w = 0, h = 0;
  // Only the width is used; the height is read and dropped.
  pango_layout_get_pixel_size(layout_, &w, &h);
  return w;
}

}  // namespace platform::desktop
