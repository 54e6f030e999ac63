/*
 * Paints the small shared pieces of the interface into a context the caller passes: colour and
 * pattern fills, single lines of text, tinted images and line icons. Icons are placed by their
 * centre, with y growing downwards, and most scale from one size. Stroked icons go through
 * strokeLines, which puts the graphics state back, whereas plain fills leave their fill colour set
 * in the context, so a caller must not count on its earlier one.
 */
#include "Platform/UIKit/DrawingKit.h"

#include <cmath>

#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/GraphicsContext.h"
#include "Platform/UIKit/SystemColors.h"
#include "Platform/UIKit/TextDrawing.h"

namespace ui::drawing {

// Gives a reference, so having no current context has to throw instead of returning null.
cg::ImageContext& current() {
  cg::ImageContext* context = GraphicsContext::current();
  if (!context) throw ns::Exception{"NSInternalInconsistencyException", "drawing without a current context"};
  return *context;
}

void fill(cg::ImageContext& context, const Color& color, const cg::Path& path) {
  // A pattern colour without an image falls through to the plain fill below; one whose image has
  // no bitmap paints nothing.
  if (auto* pattern = dynamic_cast<const PatternColor*>(&color); pattern && pattern->patternImage()) {
    const Image& image = *pattern->patternImage();
    if (!image.bitmap()) return;
    context.saveState();
    context.clipToPath(path);
    Rect box = path.boundingBox();
    // The pattern is laid from the picture's origin, so that views painted
    // with it side by side or one over another join without a seam.
    Size tile = image.size();
    // Device point (0, 0) expressed in the current coordinates, so the tile grid stays fixed to
    // the picture however the view is translated.
    Point anchor = context.transform().inverted().apply(Point{0, 0});
    // Steps back to the last tile edge at or before `from`: with origin 0 and step 10, 25 gives 20
    // and -3 gives -10, because floor rounds down below zero too. A zero step returns `from` and
    // avoids dividing by it.
    auto start = [](double from, double origin, double step) {
      return step > 0 ? origin + std::floor((from - origin) / step) * step : from;
    };
    double x0 = start(box.minX(), anchor.x, tile.width);
    double y0 = start(box.minY(), anchor.y, tile.height);
    // Tiling may begin up to one tile left of or above the box; the clip set earlier cuts that
    // excess away.
    context.drawTiledImage(*image.bitmap(), Rect(x0, y0, box.maxX() - x0, box.maxY() - y0));
    context.restoreState();
    return;
  }
  if (color.alpha() <= 0) return;
  context.setFillColor(rgba(color));
  context.fillPath(path);
}

void fill(cg::ImageContext& context, const Color& color, const Rect& rect) { fill(context, color, cg::Path::rect(rect)); }

// The line lies inside the rect along its bottom edge: for y from 0 to 44 and width 0.5 it covers
// 43.5 to 44.
void hairline(cg::ImageContext& context, const Color& color, const Rect& rect, double width) {
  fill(context, color, Rect(rect.minX(), rect.maxY() - width, rect.width(), width));
}

// Draws one line, cut with an ellipsis at the tail, and returns the width it took, at most the
// rect's; empty text or a rect without width draws nothing and gives 0. Alignments other than
// Center and Right keep the layout's default.
double drawLine(cg::ImageContext& context, const std::string& text, const Font& font, const Color& color,
                const Rect& rect, TextAlignment alignment) {
  if (text.empty() || rect.width() <= 0) return 0;
  cg::ParagraphLayout paragraph;
  paragraph.lineBreak = cg::LineBreak::TruncateTail;
  paragraph.maximumLines = 1;
  switch (alignment) {
    case TextAlignment::Center: paragraph.alignment = cg::TextAlign::Center; break;
    case TextAlignment::Right: paragraph.alignment = cg::TextAlign::Right; break;
    default: break;
  }
  cg::TextLayout layout({{text, textStyle(font, &color)}}, rect.width(), paragraph);
  Size size = layout.size();
  // The layout already spans the rect's width and aligns within it, so x is the left edge in every
  // case. Only the height is centred: midY 32 and a text height of 20 start at 22.
  context.drawText(layout, Point{rect.minX(), rect.midY() - size.height / 2});
  return std::min(size.width, rect.width());
}

Size lineSize(const std::string& text, const Font& font) { return sizeOfText(text, font); }

void drawImage(cg::ImageContext& context, const Image& image, const Rect& rect, const Color& tint) {
  cg::Rgba color = rgba(tint);
  image.draw(context, rect, &color);
}

namespace {
void strokeLines(cg::ImageContext& context, const cg::Path& path, double width, const Color& color) {
  context.saveState();
  context.setStrokeColor(rgba(color));
  context.setLineWidth(width);
  context.strokePath(path);
  context.restoreState();
}
}  // namespace

// Size 16 gives arms 8 up and down and a depth of 5, so the tip sits 2.5 to one side of the centre
// and the ends 2.5 to the other. The line is size / 7 wide, but never under 1.5, which takes over
// below size 10.5.
void chevron(cg::ImageContext& context, Point c, double size, const Color& color, bool pointsLeft) {
  double half = size / 2, depth = size / 3.2;
  double tip = pointsLeft ? c.x - depth / 2 : c.x + depth / 2;
  double back = pointsLeft ? c.x + depth / 2 : c.x - depth / 2;
  cg::Path path;
  path.moveTo({back, c.y - half});
  path.lineTo({tip, c.y});
  path.lineTo({back, c.y + half});
  strokeLines(context, path, std::max(1.5, size / 7), color);
}

// Both bars go into one path and a single fill, so a translucent colour isn't laid twice where
// they cross.
void plus(cg::ImageContext& context, Point c, double size, double thickness, const Color& color) {
  double half = size / 2, t = thickness / 2;
  cg::Path path;
  path.addRect(Rect(c.x - half, c.y - t, size, thickness));
  path.addRect(Rect(c.x - t, c.y - half, thickness, size));
  context.setFillColor(rgba(color));
  context.fillPath(path);
}

// At size 20 the stroke runs from (-9, 0) down to (-2.4, 7) and up to (9, -8), relative to the
// centre.
void checkmark(cg::ImageContext& context, Point c, double size, const Color& color) {
  cg::Path path;
  path.moveTo({c.x - size * 0.45, c.y});
  path.lineTo({c.x - size * 0.12, c.y + size * 0.35});
  path.lineTo({c.x + size * 0.45, c.y - size * 0.4});
  strokeLines(context, path, std::max(1.5, size / 7), color);
}

// The horizontal bar alone makes the minus on red; inserting adds the vertical one, making a plus
// on green.
void editingControl(cg::ImageContext& context, Point c, bool insert) {
  const double side = 22;
  auto color = insert ? Color::withRGBA(52 / 255.0, 199 / 255.0, 89 / 255.0) : systemRedColor();
  context.setFillColor(rgba(*color));
  context.fillEllipse(Rect(c.x - side / 2, c.y - side / 2, side, side));
  context.setFillColor(cg::Rgba::white());
  context.fillRect(Rect(c.x - 6, c.y - 1, 12, 2));
  if (insert) context.fillRect(Rect(c.x - 1, c.y - 6, 2, 12));
}

// Three bars 5 apart, the middle one centred on `c`; together they reach from 5.75 above it to
// 5.75 below.
void reorderControl(cg::ImageContext& context, Point c) {
  context.setFillColor(cg::Rgba::gray(0.6));
  for (int i = -1; i <= 1; ++i) context.fillRect(Rect(c.x - 9, c.y + i * 5 - 0.75, 18, 1.5));
}

void clearButton(cg::ImageContext& context, Point c) {
  const double side = 16;
  context.setFillColor(cg::Rgba::gray(0.7));
  context.fillEllipse(Rect(c.x - side / 2, c.y - side / 2, side, side));
  cg::Path cross;
  cross.moveTo({c.x - 3.5, c.y - 3.5});
  cross.lineTo({c.x + 3.5, c.y + 3.5});
  // A new subpath, so that the two diagonals aren't joined by a line.
  cross.moveTo({c.x + 3.5, c.y - 3.5});
  cross.lineTo({c.x - 3.5, c.y + 3.5});
  strokeLines(context, cross, 1.6, *Color::white());
}

void magnifier(cg::ImageContext& context, Point c, double size, const Color& color) {
  double r = size * 0.3;
  Point lens{c.x - size * 0.1, c.y - size * 0.1};
  cg::Path path = cg::Path::ellipse(Rect(lens.x - r, lens.y - r, 2 * r, 2 * r));
  // The handle starts just outside the ring: 0.72 r along both axes is about 1.02 r from the lens
  // centre on the diagonal.
  path.moveTo({lens.x + r * 0.72, lens.y + r * 0.72});
  path.lineTo({c.x + size * 0.45, c.y + size * 0.45});
  strokeLines(context, path, std::max(1.5, size / 9), color);
}

// At size 24 the lid lies 7.68 above the centre and the bin narrows from a half width of 7.2 to
// 6.12 at the floor. Half the line's width spills past the top and bottom edges.
void trash(cg::ImageContext& context, Point c, double size, const Color& color) {
  double top = c.y - size / 2, bottom = c.y + size / 2;
  double lid = top + size * 0.18, half = size * 0.3;
  cg::Path path;
  // The lid and its handle.
  path.moveTo({c.x - size * 0.42, lid});
  path.lineTo({c.x + size * 0.42, lid});
  path.moveTo({c.x - size * 0.13, lid});
  path.lineTo({c.x - size * 0.13, top});
  path.lineTo({c.x + size * 0.13, top});
  path.lineTo({c.x + size * 0.13, lid});
  // The bin, narrowing a little to its floor, with two ribs.
  path.moveTo({c.x - half, lid});
  path.lineTo({c.x - half * 0.85, bottom});
  path.lineTo({c.x + half * 0.85, bottom});
  path.lineTo({c.x + half, lid});
  path.moveTo({c.x - half * 0.35, lid + size * 0.15});
  path.lineTo({c.x - half * 0.35, bottom - size * 0.12});
  path.moveTo({c.x + half * 0.35, lid + size * 0.15});
  path.lineTo({c.x + half * 0.35, bottom - size * 0.12});
  strokeLines(context, path, std::max(1.5, size / 12), color);
}

// At size 24 the box's top edge lies 2.88 above the centre with a gap 5.76 wide, through which the
// shaft rises from 3.6 below the centre to the top.
void share(cg::ImageContext& context, Point c, double size, const Color& color) {
  double top = c.y - size / 2, bottom = c.y + size / 2;
  double box = top + size * 0.38, half = size * 0.33;
  cg::Path path;
  // The box, open where the arrow leaves it.
  path.moveTo({c.x - size * 0.12, box});
  path.lineTo({c.x - half, box});
  path.lineTo({c.x - half, bottom});
  path.lineTo({c.x + half, bottom});
  path.lineTo({c.x + half, box});
  path.lineTo({c.x + size * 0.12, box});
  // The arrow.
  path.moveTo({c.x, c.y + size * 0.15});
  path.lineTo({c.x, top});
  path.moveTo({c.x - size * 0.17, top + size * 0.17});
  path.lineTo({c.x, top});
  path.lineTo({c.x + size * 0.17, top + size * 0.17});
  strokeLines(context, path, std::max(1.5, size / 12), color);
}

}  // namespace ui::drawing
