// The overlay's canvas on cairo, with texts laid out by pango (which falls back to any
// installed face that has the glyphs, so CJK text needs only one CJK font on the machine).
#pragma once
#include <cairo.h>
#include <pango/pangocairo.h>

#include <map>

#include "platform/desktop.h"

namespace platform::desktop {

// Families tried in order after the wished face.
inline constexpr char kFallbackFaces[] = "WenQuanYi Micro Hei,Noto Sans CJK SC,Noto Sans CJK,sans-serif";

// A font description for `spec`; the caller frees it with pango_font_description_free.
PangoFontDescription* make_font_description(const FontSpec& spec);

class CairoCanvas final : public Canvas {
 public:
  // `fonts` maps font ids to descriptions owned by the caller; `default_font` is used until a
  // font is selected.
  CairoCanvas(cairo_t* cr, int width, int height, const std::map<FontId, PangoFontDescription*>& fonts,
              const PangoFontDescription* default_font);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  void select_font(FontId font) override;
  void fill_round_rect(const Rect& rect, int ellipse_w, int ellipse_h, Rgb fill) override;
  void rectangle(const Rect& rect, Rgb fill, Rgb outline) override;
  void line(Point from, Point to, Rgb colour, int width) override;
  void text(Point at, std::string_view utf8, Rgb colour) override;
  int text_width(std::string_view utf8) override;

 private:
  void set_text(std::string_view utf8);
  void set_colour(Rgb c);

  cairo_t* cr_;
  int width_, height_;
  const std::map<FontId, PangoFontDescription*>& fonts_;
  PangoLayout* layout_;
};

}  // namespace platform::desktop
