// A layer that strokes one circular arc, with the part between strokeStart
// and strokeEnd shown, turned about its centre, an optional image whose
// alpha masks it (itself turned about the centre), and the animations it
// and its mask carry (LayerAnimation.h). render() draws the model values
// through cairo at its contents scale, so tests read its pixels;
// presentation(now) is the layer as an animation shows it at that time.
#pragma once

#include <memory>
#include <string>

#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/LineStyle.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Geometry.h"
#include "Platform/UIKit/LayerAnimation.h"

namespace ui {

class ShapeLayer {
 public:
  Rect frame;
  double contentsScale = 1;
  // The arc in the layer's coordinates (y down: clockwise turns +x to +y).
  Point arcCenter;
  double arcRadius = 0;
  double startAngle = 0;
  double endAngle = 0;
  std::shared_ptr<const Color> strokeColor;
  std::shared_ptr<const Color> fillColor;  // null: no fill
  double lineWidth = 1;
  // How the shown part of the arc ends and turns (the platform's defaults:
  // square-cut ends, mitred corners).
  cg::LineCap lineCap = cg::LineCap::Butt;
  cg::LineJoin lineJoin = cg::LineJoin::Miter;
  double strokeStart = 0;
  double strokeEnd = 1;
  // "transform.rotation": radians about the centre of the frame, clockwise
  // on screen.
  double rotation = 0;
  // Alpha mask over the layer's bounds (null: none), and its own turn.
  std::shared_ptr<const cg::Image> maskImage;
  double maskRotation = 0;
  // Animations of "strokeStart", "strokeEnd" and "transform.rotation" on the
  // layer, and of "transform.rotation" on its mask.
  AnimationList animations;
  AnimationList maskAnimations;

  bool hasAnimation(const std::string& key) const { return animations.has(key); }
  // The values shown at media time `now`.
  ShapeLayer presentation(double now) const;
  // The layer's picture; null when its frame is empty.
  std::shared_ptr<const cg::Image> render() const;
};

}  // namespace ui
