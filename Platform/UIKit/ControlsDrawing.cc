// How buttons, image views, switches, sliders, date pickers, progress
// views, activity indicators and visual effect views draw. Each draws in
// its own coordinates (View::drawRect).
#include <algorithm>
#include <cmath>

#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/TimeZone.h"
#include "Platform/UIKit/Button.h"
#include "Platform/UIKit/DatePicker.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/ImageView.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/ProgressViews.h"
#include "Platform/UIKit/Switch.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/ViewDrawing.h"
#include "Platform/UIKit/VisualEffectView.h"

namespace ui {

namespace {

const double kPi = std::acos(-1.0);

// Where an image of `size` goes in `bounds` under a content mode.
Rect placeImage(Size size, const Rect& bounds, ContentMode mode) {
  // An empty image would divide by zero below.
  if (size.width <= 0 || size.height <= 0) return bounds;
  switch (mode) {
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      double sx = bounds.width() / size.width, sy = bounds.height() / size.height;
      // A 100 x 50 image in a 200 x 200 box has sx 2 and sy 4. Fit takes 2 and gives 200 x 100,
      // starting at y 50; fill takes 4 and gives 400 x 200, starting at x -100 and so reaching
      // past the bounds.
      double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      Size shown{size.width * s, size.height * s};
      return Rect(bounds.midX() - shown.width / 2, bounds.midY() - shown.height / 2, shown.width, shown.height);
    }
    case ContentMode::Center:
      return Rect(bounds.midX() - size.width / 2, bounds.midY() - size.height / 2, size.width, size.height);
    case ContentMode::ScaleToFill:
    // These stretch the image to the bounds, whatever its proportions.
    case ContentMode::Redraw: break;
  }
  return bounds;
}

void drawImageIn(cg::ImageContext& context, const Image& image, const Rect& rect, const View& view) {
  auto tint = view.tintColor();
  drawing::drawImage(context, image, rect, *tint);
}

// A white knob with a soft shadow (switches and sliders).
void knob(cg::ImageContext& context, const Rect& rect) {
  // Saved and restored so that the shadow does not carry over to what is drawn after the knob.
  context.saveState();
  context.setShadow(Point{0, 2}, 4, cg::Rgba::black(0.2));
  context.setFillColor(cg::Rgba::white());
  context.fillEllipse(rect);
  context.restoreState();
}

}  // namespace

void ImageView::drawRect(const Rect&) {
  // A highlighted view without a highlighted image goes on showing its ordinary one.
  ImagePtr shown = isHighlighted_ && highlighted_ ? highlighted_ : image_;
  if (!shown) return;
  drawImageIn(drawing::current(), *shown, placeImage(shown->size(), bounds(), contentMode()), *this);
}

void Button::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  uint32_t s = state();
  // Drawn from back to front: background, image, title. Each is looked up for the state the button
  // has now, so a change of state shows at the next drawing.
  if (ImagePtr background = backgroundImageForState(s)) drawImageIn(context, *background, bounds(), *this);
  if (ImagePtr image = imageForState(s); image && !imageView_->isHidden()) {
    // The image stands for the image view, so it casts that view's shadow.
    context.saveState();
    setLayerShadow(context, imageView_->layer());
    drawImageIn(context, *image, imageView_->frame(), *this);
    context.restoreState();
  }
  if (titleLabel_->isHidden()) return;
  // An attributed title is drawn without a colour passed in; only a plain title gets the colour of
  // the state.
  if (attributedTitleForState(s)) {
    titleLabel_->drawTextInRect(context, titleLabel_->frame());
  } else if (!titleForState(s).empty()) {
    // The colour of the state now: a system button's title follows the
    // tint it inherits where it stands.
    ColorPtr color = titleColorForState(s);
    titleLabel_->drawTextInRect(context, titleLabel_->frame(), color.get());
  }
}

void Switch::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  // The track has a fixed size, at the left edge and centred vertically, however large the view
  // is. The radius of 15.5 is half its height, which makes the ends half circles.
  Rect track(b.minX(), b.midY() - 15.5, 51, 31);
  cg::Path shape = cg::Path::roundedRect(track, 15.5);
  if (on_) {
    drawing::fill(context, onTint_ ? *onTint_ : *Color::withRGBA(52 / 255.0, 199 / 255.0, 89 / 255.0), shape);
  } else {
    drawing::fill(context, *Color::withRGBA(120 / 255.0, 120 / 255.0, 128 / 255.0, 0.16), shape);
  }
  // The 27 point thumb keeps 2 points from the track's edge: it spans 2 to 29 when off and 22 to
  // 49 when on, out of 51.
  Rect thumb(on_ ? track.maxX() - 29 : track.minX() + 2, track.minY() + 2, 27, 27);
  knob(context, thumb);
  // Painted over the white knob after its shadow has been restored away, so the tint casts no
  // second shadow, and a translucent tint mixes with white.
  if (thumbTint_) drawing::fill(context, *thumbTint_, cg::Path::ellipse(thumb));
  // Has to come last: the half transparent white pales the track and the thumb together.
  if (!isEnabled()) drawing::fill(context, *Color::withWhite(1, 0.5), shape);
}

namespace {
constexpr double kSliderThumb = 28;
}  // namespace

// The reverse of the mapping in Slider::drawRect; the two must change together. The thumb's centre
// travels from half a thumb inside one edge to half a thumb inside the other: in a width of 128
// that is 14 to 114, so x 64 gives the fraction 0.5 and x 5 is clamped to the minimum.
float Slider::valueAt(double x) const {
  Rect b = bounds();
  double left = b.minX() + kSliderThumb / 2, right = b.maxX() - kSliderThumb / 2;
  // Bounds no wider than the thumb leave no travel, and the minimum is returned instead of
  // dividing by zero.
  double fraction = right > left ? std::clamp((x - left) / (right - left), 0.0, 1.0) : 0;
  return float(minimumValue() + fraction * (maximumValue() - minimumValue()));
}

void Slider::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  const double side = kSliderThumb;
  double range = maximumValue() - minimumValue();
  // An empty or reversed range puts the thumb at the left end.
  double fraction = range > 0 ? (value() - minimumValue()) / range : 0;
  double left = b.minX() + side / 2, right = b.maxX() - side / 2;
  double x = left + (right - left) * std::clamp(fraction, 0.0, 1.0);
  Rect track(b.minX() + 2, b.midY() - 2, std::max(0.0, b.width() - 4), 4);
  drawing::fill(context, *Color::withRGBA(120 / 255.0, 120 / 255.0, 128 / 255.0, 0.2), cg::Path::roundedRect(track, 2));
  // The filled part ends at the thumb's centre, where the knob drawn next covers its rounded end.
  drawing::fill(context, *tintColor(), cg::Path::roundedRect(Rect(track.minX(), track.minY(), x - track.minX(), 4), 2));
  knob(context, Rect(x - side / 2, b.midY() - side / 2, side, side));
}

void DatePicker::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  const double row = kWheelRowHeight;
  // The band is exactly one row high, so the row for k = 0 fills it and the other rows are placed
  // from it.
  Rect band(b.minX() + 8, b.midY() - row / 2, std::max(0.0, b.width() - 16), row);
  drawing::fill(context, *Color::withRGBA(118 / 255.0, 118 / 255.0, 128 / 255.0, 0.12), cg::Path::roundedRect(band, 8));

  ns::DateFormatter formatter;
  if (!locale_.empty()) formatter.setLocale(ns::Locale(locale_));
  // An empty or unknown zone name leaves the formatter's own zone in place.
  if (auto zone = timeZone_.empty() ? std::nullopt : ns::TimeZone::named(timeZone_)) formatter.setTimeZone(*zone);
  double step = wheelStep();
  switch (mode_) {
    case DatePickerMode::Time:
      formatter.setTimeStyle(ns::DateFormatterStyle::Short);
      break;
    case DatePickerMode::Date:
      formatter.setDateStyle(ns::DateFormatterStyle::Medium);
      break;
    case DatePickerMode::DateAndTime:
    case DatePickerMode::CountDownTimer:
      formatter.setDateStyle(ns::DateFormatterStyle::Medium);
      formatter.setTimeStyle(ns::DateFormatterStyle::Short);
      break;
  }
  // The wheel: the picked value in the band, its neighbours fading above
  // and below, within the picker's limits.
  auto font = Font::systemFont(20);
  // Two rows on either side of the picked one. In the default height of 216 the band spans 91 to
  // 125, and the five rows together 23 to 193.
  for (int k = -2; k <= 2; ++k) {
    ns::Date value(date_.timeIntervalSinceReferenceDate() + k * step);
    // A row beyond a limit stays blank; the others keep their places.
    if ((minimum_ && value < *minimum_) || (maximum_ && value > *maximum_)) continue;
    double alpha = k == 0 ? 1 : (std::abs(k) == 1 ? 0.45 : 0.2);
    Rect line(band.minX(), band.minY() + k * row, band.width(), row);
    // Skips rows wholly outside a low picker: at a height of 100 the band starts at 33, so row -2
    // spans -35 to -1 and is dropped, while row -1 ends at 33 and is drawn.
    if (line.maxY() < b.minY() || line.minY() > b.maxY()) continue;
    drawing::drawLine(context, formatter.stringFromDate(value), *font, *Color::withWhite(0, alpha), line,
                      TextAlignment::Center);
  }
}

void ProgressView::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  // The bar is at most 4 points high and centred, so a taller view does not thicken it.
  double height = std::min(b.height(), 4.0);
  Rect track(b.minX(), b.midY() - height / 2, b.width(), height);
  // The done part shares the track's left edge and height: 200 points at a progress of 0.25 give
  // 50.
  Rect done(track.minX(), track.minY(), track.width() * progress_, height);
  if (trackImage_) {
    trackImage_->draw(context, track);
  } else {
    drawing::fill(context, trackTint_ ? *trackTint_ : *Color::withRGBA(120 / 255.0, 120 / 255.0, 128 / 255.0, 0.2),
                  cg::Path::roundedRect(track, height / 2));
  }
  if (progressImage_) {
    progressImage_->draw(context, done);
  } else if (done.width() > 0) {
    drawing::fill(context, progressTint_ ? *progressTint_ : *tintColor(), cg::Path::roundedRect(done, height / 2));
  }
}

void ActivityIndicatorView::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  ColorPtr color = color_;
  // A colour that was set wins over the one the style implies.
  if (!color) {
    bool white = style_ == ActivityIndicatorViewStyle::White || style_ == ActivityIndicatorViewStyle::WhiteLarge;
    color = white ? Color::white() : Color::gray();
  }
  // Eight spokes fading round the circle, the brightest at the top.
  double radius = std::min(b.width(), b.height()) / 2;
  // Spokes thicken with the radius, 4 points at 18, but stay at 2 for a radius of 9 or less.
  double thickness = std::max(2.0, radius / 4.5);
  Point c = b.center();
  for (int i = 0; i < 8; ++i) {
    // Starts straight up and, as y grows downwards, goes clockwise by an eighth of a turn: i = 2
    // points right.
    double angle = -kPi / 2 + i * kPi / 4;
    double dx = std::cos(angle), dy = std::sin(angle);
    cg::Path spoke;
    spoke.moveTo({c.x + dx * radius * 0.45, c.y + dy * radius * 0.45});
    // Stops half a line width short of the circle: with a radius of 18 and a thickness of 4 the
    // spoke runs from 8.1 to 16 points from the centre.
    spoke.lineTo({c.x + dx * (radius - thickness / 2), c.y + dy * (radius - thickness / 2)});
    // The fade multiplies the colour's own alpha, down to 0.3 of it at the last spoke, so a
    // translucent colour stays translucent.
    context.setStrokeColor(rgba(*color->withAlphaComponent(color->alpha() * (1 - i * 0.1))));
    context.setLineWidth(thickness);
    context.strokePath(spoke);
  }
}

void VisualEffectView::drawRect(const Rect&) {
  if (!effect_) return;
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  // The blur itself comes first, under the background (ViewDrawing.cc).
  ColorPtr tint;
  // Each style needs a case here, as the tint starts null and is dereferenced below.
  switch (*effect_) {
    case BlurEffectStyle::ExtraLight: tint = Color::withWhite(0.97, 0.8); break;
    case BlurEffectStyle::Light: tint = Color::withWhite(1, 0.3); break;
    case BlurEffectStyle::Dark: tint = Color::withWhite(0.11, 0.73); break;
    case BlurEffectStyle::Regular:
    case BlurEffectStyle::Prominent: tint = Color::withWhite(0.97, 0.7); break;
  }
  drawing::fill(context, *tint, b);
}

}  // namespace ui
