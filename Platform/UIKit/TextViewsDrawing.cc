// How the views that show text draw: labels, text fields, text views and
// search bars. Each draws in its own coordinates (View::drawRect).
#include <algorithm>
#include <cmath>

#include "Platform/Foundation/StringUtf16.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/SearchBar.h"
#include "Platform/UIKit/SystemColors.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/TextField.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/ViewDrawing.h"

namespace ui {

namespace {

// The text with every character in `color`.
std::shared_ptr<const ns::AttributedString> recoloured(const ns::AttributedString& text, const Color& color) {
  // The shared text is copied, as it is const here and other holders go on seeing it in its own
  // colours.
  auto copy = std::make_shared<ns::AttributedString>(text);
  // Asking for the colour with the alpha it already has gives a new object equal to it, as only a
  // reference is at hand.
  copy->addAttribute(ns::kForegroundColorAttributeName, ns::AttributeValue(color.withAlphaComponent(color.alpha())),
                     ns::Range{0, copy->length()});
  return copy;
}

// The text with every font scaled by `factor` (a label shrinking to fit).
std::shared_ptr<const ns::AttributedString> scaled(const ns::AttributedString& text, const Font& defaultFont,
                                                   double factor) {
  auto copy = std::make_shared<ns::AttributedString>(text);
  // The runs are read from the original while the copy is changed, so the new fonts can't disturb
  // the enumeration. A run without a font gets the default one scaled, since it would otherwise be
  // drawn at full size.
  text.enumerateAttribute(ns::kFontAttributeName, ns::Range{0, text.length()}, 0,
                          [&](const ns::AttributeValue& value, ns::Range range, bool*) {
                            auto font = value.as<Font>();
                            const Font& base = font ? *font : defaultFont;
                            copy->addAttribute(ns::kFontAttributeName,
                                               ns::AttributeValue(base.withSize(base.pointSize() * factor)), range);
                          });
  return copy;
}

// A text cursor in the tint colour.
void caret(cg::ImageContext& context, const Color& tint, double x, double top, double height) {
  context.setFillColor(rgba(tint));
  // The bar is two wide and centred on x, so it covers x - 1 to x + 1.
  context.fillRect(Rect(x - 1, top, 2, height));
}

// One line of plain text in `rect`, centred vertically; with a caret at
// its end while editing.
void drawFieldText(cg::ImageContext& context, const std::string& text, const Font& font, const Color& color,
                   const Rect& rect, TextAlignment alignment, const Color* caretColor) {
  double width = drawing::drawLine(context, text, font, color, rect, alignment);
  if (!caretColor) return;
  // The height comes from a sample letter and not from the text, so the caret is as tall in an
  // empty field as in a full one.
  double height = std::ceil(drawing::lineSize("X", font).height);
  double x = rect.minX() + width;
  // The caret follows the end of the drawn text: 40 wide, centred in a rectangle from 0 to 100, it
  // ends at 50 + 20 = 70. Right-aligned text ends at the rectangle's edge whatever its width.
  if (alignment == TextAlignment::Center) x = rect.midX() + width / 2;
  if (alignment == TextAlignment::Right) x = rect.maxX();
  // One is added because caret() centres its bar; the bar then begins where the text ends instead
  // of covering its last letter.
  caret(context, *caretColor, x + 1, rect.midY() - height / 2, height);
}

}  // namespace

// A colour passed in wins over the highlight, the highlight over the disabled grey, and each
// replaces the colours of all runs; with none of them the text keeps its own. The text is then
// shrunk if it is a single line too wide, and cut to the lines that fit if it is too tall.
void Label::drawTextInRect(cg::ImageContext& context, const Rect& rect, const Color* color) const {
  if (!attributed_ || rect.width() <= 0) return;
  std::shared_ptr<const ns::AttributedString> text = attributed_;
  ColorPtr shown;
  if (color) {
    text = recoloured(*text, *color);
  } else if (highlighted_ && highlightedTextColor_) {
    text = recoloured(*text, *highlightedTextColor_);
  } else if (!enabled_) {
    text = recoloured(*text, *Color::withWhite(0.56));
  }
  TextDrawingOptions options{font_, textColor_, alignment_, lines_, lineBreak_};
  if (adjustsFontSize_ && lines_ == 1) {
    double natural = boundingSize(*text, 0, options).width;
    if (natural > rect.width()) {
      // The floor is 0.5 where no minimum is set. Text 160 wide in 100 is scaled by 0.625; text
      // 300 wide would need 0.33, gets 0.5, and is still too wide at 150, which leaves the rest to
      // the line break mode.
      double factor = std::max(minimumScaleFactor_ > 0 ? minimumScaleFactor_ : 0.5, rect.width() / natural);
      text = scaled(*text, *font_, factor);
    }
  }
  auto block = std::make_unique<TextBlock>(*text, rect.width(), options);
  Size size = block->size();
  // The half point keeps a rounding difference in the height from costing a line, and a single
  // line is kept however low the rectangle is.
  if (size.height > rect.height() + 0.5 && block->lineCount() > 1) {
    // Only the lines that fit in the rectangle show, the last truncated.
    int fit = std::max(1, int(block->lineCount() * rect.height() / size.height));
    options.maximumLines = lines_ > 0 ? std::min(lines_, fit) : fit;
    block = std::make_unique<TextBlock>(*text, rect.width(), options);
    size = block->size();
  }
  // A block still taller than the rectangle gets a negative offset, so it sticks out equally above
  // and below.
  block->draw(context, Point{rect.minX(), rect.minY() + (rect.height() - size.height) / 2});
}

void Label::drawRect(const Rect&) { drawTextInRect(drawing::current(), bounds()); }

// A right view takes the place of the clear button. Room for the button is kept whenever its mode
// allows it, shown or not, so the text doesn't shift as it comes and goes. A bordered field 200
// wide with no side views has its text from 7 to 171.
Rect TextField::textRectForBounds(const Rect& bounds) const {
  double inset = borderStyle_ == TextBorderStyle::None ? 0 : 7;
  double x = bounds.minX() + inset, right = bounds.maxX() - inset;
  if (leftView_) x += leftView_->bounds().width();
  if (rightView_) {
    right -= rightView_->bounds().width();
  } else if (clearButtonMode_ != TextFieldViewMode::Never) {
    right -= 22;
  }
  return Rect(x, bounds.minY(), std::max(0.0, right - x), bounds.height());
}

Rect TextField::clearButtonRectForBounds(const Rect& bounds) const {
  double side = 19;
  return Rect(bounds.maxX() - side - 6, bounds.midY() - side / 2, side, side);
}

void TextField::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  switch (borderStyle_) {
    case TextBorderStyle::RoundedRect: {
      // Insetting by half the line's width keeps the whole stroke inside the bounds; the square
      // borders below do the same with 0.5 for a line of 1.
      cg::Path box = cg::Path::roundedRect(b.insetBy(0.25, 0.25), 5);
      // White is filled in only without a background colour, which it would otherwise cover.
      if (!backgroundColor()) drawing::fill(context, *Color::white(), box);
      context.setStrokeColor(cg::Rgba::gray(0.8));
      context.setLineWidth(0.5);
      context.strokePath(box);
      break;
    }
    case TextBorderStyle::Line:
    case TextBorderStyle::Bezel:
      context.setStrokeColor(borderStyle_ == TextBorderStyle::Line ? cg::Rgba::black() : cg::Rgba::gray(0.6));
      context.setLineWidth(1);
      context.strokeRect(b.insetBy(0.5, 0.5));
      break;
    case TextBorderStyle::None: break;
  }
  if (leftView_) drawViewHierarchy(context, *leftView_, Point{b.minX(), b.midY() - leftView_->bounds().height() / 2});
  if (rightView_) {
    Size s = rightView_->bounds().size;
    drawViewHierarchy(context, *rightView_, Point{b.maxX() - s.width, b.midY() - s.height / 2});
  } else if (showsClearButton()) {
    Rect clear = clearButtonRectForBounds(b);
    drawing::clearButton(context, clear.center());
  }
  Rect textRect = isEditing() ? editingRectForBounds(b) : textRectForBounds(b);
  auto tint = tintColor();
  // The pointer is borrowed from tint, which has to live until the text is drawn.
  const Color* caretColor = isEditing() ? tint.get() : nullptr;
  if (text_.empty()) {
    // The placeholder is drawn without the caret, since drawFieldText would put it at the
    // placeholder's end; a call of its own places it while editing.
    drawFieldText(context, placeholder_, *font_, *placeholderTextColor(), textRect, alignment_, nullptr);
    if (caretColor) drawFieldText(context, "", *font_, *textColor_, textRect, alignment_, caretColor);
    return;
  }
  std::string shown = text_;
  if (isSecureTextEntry()) {
    shown.clear();
    // There is one bullet for each UTF-16 unit, so a character outside the basic plane, such as
    // most emoji, shows as two.
    for (size_t i = 0; i < ns::utf16Length(text_); ++i) shown += "•";
  }
  drawFieldText(context, shown, *font_, *textColor_, textRect, alignment_, caretColor);
}

void TextView::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  // The text container: inside the insets, with the line fragments'
  // padding on each side; in content coordinates, so that the bounds'
  // origin (the content offset) scrolls it. Only what lies in the bounds is
  // drawn.
  Point origin = textOrigin();
  TextViewLayout& layout = laidOutText();
  // The selection is drawn before the text so that its shade lies behind the letters. A caret is
  // drawn only when nothing is selected.
  if (isFirstResponder() && selection_.length > 0) drawSelection(context, layout, origin);
  layout.draw(context, origin, bounds());
  drawLinks(context, origin);
  if (isEditing() && selection_.length == 0) {
    Rect at = layout.caretRect(selection_.location);
    // A caret rectangle without height would make the caret invisible, so a line of the view's
    // font gives the height instead.
    double height = at.height() > 0 ? at.height() : std::ceil(drawing::lineSize("X", *font_).height);
    caret(context, *tintColor(), origin.x + at.minX() + 1, origin.y + at.minY(), height);
  }
}

void TextView::drawSelection(cg::ImageContext& context, TextViewLayout& layout, Point origin) const {
  // Behind the text, in a light shade of the tint: on each laid-out line in
  // sight, from the selection's start (or the line's) to its end (or the
  // line's: a line break selected shows as a space, a line wrapped by
  // width is covered to the right edge).
  const std::u16string& units = text_.utf16();
  const size_t from = selection_.location, to = selection_.end();
  // Starting at the selection's first line, if that is lower than the top of the view, passes over
  // the lines above it. Both limits are in the layout's coordinates, hence the origin taken off.
  const double top = std::max(bounds().minY() - origin.y, layout.caretRect(from).minY());
  const double bottom = bounds().maxY() - origin.y;
  auto shade = tintColor()->withAlphaComponent(0.3);
  for (const auto& band : layout.lineBands(top, bottom)) {
    // lineBands also returns the line after the range, which this test drops.
    if (band.top >= bottom || band.start >= to) break;
    const size_t lineEnd = band.start + band.length;
    // The part of the line that is selected: for a line of characters 10 to 20 and a selection
    // from 5 to 15, it is 10 to 15. A line outside the selection leaves start at or past end and
    // is skipped.
    const size_t start = std::max(from, band.start), end = std::min(to, lineEnd);
    if (start >= end) continue;
    // The right edge of the view is the value for a line wrapped by width, where the caret at its
    // end already stands on the next line and can't be used. The cases below replace it where a
    // real end is known.
    double left = layout.caretRect(start).minX(), right = bounds().width() - origin.x;
    if (end == lineEnd && units[end - 1] == u'\n')
      right = layout.caretRect(end - 1).minX() + drawing::lineSize(" ", *font_).width;
    else if (end < lineEnd || end == units.size())
      right = layout.caretRect(end).minX();
    if (right <= left) continue;
    drawing::fill(context, *shade, Rect(origin.x + left, origin.y + band.top, right - left, band.bottom - band.top));
  }
}

void SearchBar::layoutSubviews() {
  if (cancelButton_) {
    Rect b = bounds();
    // The button keeps 8 from the right edge, and drawRect ends the field at 78 from it when the
    // button shows. In a bar 320 wide the field runs from 8 to 242 and the button from 250 to 312,
    // so these numbers have to change together.
    cancelButton_->setFrame(Rect(b.width() - 70, (b.height() - 36) / 2, 62, 36));
  }
}

void SearchBar::drawRect(const Rect&) {
  cg::ImageContext& context = drawing::current();
  Rect b = bounds();
  if (style_ != SearchBarStyle::Minimal) {
    drawing::fill(context, barTint_ ? *barTint_ : *Color::withRGBA(0.79, 0.79, 0.81), b);
  }
  double right = showsCancel_ ? b.width() - 78 : b.width() - 8;
  // The width is held at zero or more, as a very narrow bar would otherwise give a negative one.
  Rect field(8, (b.height() - 36) / 2, std::max(0.0, right - 8), 36);
  auto fieldColor = style_ == SearchBarStyle::Minimal ? Color::withRGBA(118 / 255.0, 118 / 255.0, 128 / 255.0, 0.12)
                                                      : Color::white();
  drawing::fill(context, *fieldColor, cg::Path::roundedRect(field, 10));
  auto iconColor = Color::withRGBA(60 / 255.0, 60 / 255.0, 67 / 255.0, 0.6);
  drawing::magnifier(context, Point{field.minX() + 16, field.midY()}, 15, *iconColor);
  // The text starts 30 in, past the magnifier centred at 16, and the 38 taken off the width leaves
  // 8 free at the right end.
  Rect textRect(field.minX() + 30, field.minY(), std::max(0.0, field.width() - 38), field.height());
  auto font = Font::systemFont(17);
  auto tint = tintColor();
  const Color* caretColor = isFirstResponder() ? tint.get() : nullptr;
  if (text_.empty()) {
    // As in a text field, the caret isn't passed along with the placeholder, which would put it at
    // the placeholder's end.
    drawFieldText(context, placeholder_, *font, *iconColor, textRect, TextAlignment::Left, nullptr);
    if (caretColor) drawFieldText(context, "", *font, *iconColor, textRect, TextAlignment::Left, caretColor);
  } else {
    drawFieldText(context, text_, *font, *Color::black(), textRect, TextAlignment::Left, caretColor);
  }
}

}  // namespace ui
