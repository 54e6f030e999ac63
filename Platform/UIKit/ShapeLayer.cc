/*
 * Computes and draws one arc layer. presentation() copies the layer with its animated values put
 * in, and render() draws whatever values the layer holds, so a frame of an animation is the render
 * of a presentation. Drawing goes fill, stroke, then mask, all in the turned coordinates.
 */
#include "Platform/UIKit/ShapeLayer.h"

#include <algorithm>

#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/Path.h"
#include "Platform/UIKit/TextDrawing.h"

namespace ui {

namespace {

// Turns what is drawn next by `angle` about the centre of `size`.
void turnAboutCentre(cg::ImageContext& context, Size size, double angle) {
  if (angle == 0) return;
  // Read from the last call up: the centre moves to the origin, the turn is applied, and the
  // centre moves back.
  context.translate(size.width / 2, size.height / 2);
  context.rotate(angle);
  context.translate(-size.width / 2, -size.height / 2);
}

}  // namespace

ShapeLayer ShapeLayer::presentation(double now) const {
  ShapeLayer shown = *this;
  if (animations.runsAt(now) || maskAnimations.runsAt(now)) markMotionShown();
  shown.strokeStart = animations.value("strokeStart", strokeStart, now);
  shown.strokeEnd = animations.value("strokeEnd", strokeEnd, now);
  shown.rotation = animations.value("transform.rotation", rotation, now);
  // The mask uses the same key as the layer but its own list, so the two can turn independently.
  shown.maskRotation = maskAnimations.value("transform.rotation", maskRotation, now);
  return shown;
}

std::shared_ptr<const cg::Image> ShapeLayer::render() const {
  if (frame.width() <= 0 || frame.height() <= 0) return nullptr;
  cg::ImageContext context(frame.size, false, contentsScale);
  turnAboutCentre(context, frame.size, rotation);
  const double from = std::clamp(strokeStart, 0.0, 1.0);
  const double to = std::clamp(strokeEnd, 0.0, 1.0);
  // The sign gives the direction of the arc. With angles 0 to 2π, a stroke from 0.25 to 0.75 runs
  // from π/2 to 3π/2. The fill ignores the stroke range.
  const double sweep = endAngle - startAngle;
  if (fillColor) {
    cg::Path whole;
    whole.addArc(arcCenter, arcRadius, startAngle, endAngle, sweep >= 0);
    context.setFillColor(rgba(*fillColor));
    context.fillPath(whole);
  }
  if (strokeColor && to > from && lineWidth > 0) {
    cg::Path part;
    part.addArc(arcCenter, arcRadius, startAngle + sweep * from, startAngle + sweep * to, sweep >= 0);
    context.setStrokeColor(rgba(*strokeColor));
    context.setLineWidth(lineWidth);
    context.setLineCap(lineCap);
    context.setLineJoin(lineJoin);
    context.strokePath(part);
  }
  if (maskImage) {
    // The context is already turned by the layer's rotation, so the angles add up: 0.5 and 0.25
    // show the mask at 0.75.
    turnAboutCentre(context, frame.size, maskRotation);
    // DestinationIn keeps what is already drawn in proportion to the mask's alpha, so the mask
    // must come last.
    context.setBlendMode(cg::BlendMode::DestinationIn);
    context.drawImage(*maskImage, Rect(0, 0, frame.width(), frame.height()));
  }
  return context.makeImage();
}

}  // namespace ui
