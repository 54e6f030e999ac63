/*
 * Keeps a shape layer in step with the view's bounds, tint and line width, and draws it by hand.
 * Starting and stopping only add or remove one keyed animation, whose presence is the animating
 * state; drawRect asks the layer how that animation has turned it by now.
 */
#include "Libraries/UIComponents/QBRingSpinnerView.h"

#include <algorithm>
#include <numbers>

#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/Screen.h"

QBRingSpinnerView::QBRingSpinnerView() { initialize(); }

QBRingSpinnerView::QBRingSpinnerView(const ui::Rect& frame) : ui::View(frame) { initialize(); }

void QBRingSpinnerView::initialize() {
  timing_ = ui::MediaTimingFunction::easeInEaseOut();
  layer_.contentsScale = ui::Screen::main().scale();
  layer_.strokeColor = tintColor();
  layer_.fillColor = nullptr;
  layer_.lineWidth = 1.5;
  layoutSubviews();
}

void QBRingSpinnerView::setFrame(const ui::Rect& frame) {
  View::setFrame(frame);
  layoutSubviews();
}

void QBRingSpinnerView::layoutSubviews() {
  layer_.frame = ui::Rect(0, 0, bounds().width(), bounds().height());
  updatePath();
}

void QBRingSpinnerView::tintColorDidChange() { layer_.strokeColor = tintColor(); }

void QBRingSpinnerView::setLineWidth(double width) {
  layer_.lineWidth = width;
  updatePath();
}

void QBRingSpinnerView::updatePath() {
  const ui::Rect b = bounds();
  layer_.arcCenter = {b.width() / 2, b.height() / 2};
  // Half the line width is taken off so the stroke stays inside: 40 x 40 at width 1.5 gives 20 -
  // 0.75 = 19.25.
  layer_.arcRadius = std::min(b.width() / 2, b.height() / 2) - layer_.lineWidth / 2;
  layer_.startAngle = -std::numbers::pi / 4;
  // From -45 to 270 degrees is 315, seven eighths of a circle.
  layer_.endAngle = 3 * std::numbers::pi / 2;
}

void QBRingSpinnerView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  setHidden(hides && !isAnimating());
}

void QBRingSpinnerView::startAnimating() {
  // A running spin is left alone, so a second start does not make it jump.
  if (!isAnimating()) {
    ui::Animation spin = ui::Animation::basic("transform.rotation", 0.0, 2 * std::numbers::pi);
    spin.duration = 1;
    spin.repeatCount = ui::kRepeatForever;
    spin.timingFunction = timing_;
    layer_.animations.add(std::move(spin), kRotationAnimationKey);
  }
  if (hidesWhenStopped_) setHidden(false);
}

void QBRingSpinnerView::stopAnimating() {
  if (isAnimating()) layer_.animations.remove(kRotationAnimationKey);
  if (hidesWhenStopped_) setHidden(true);
}

void QBRingSpinnerView::drawRect(const ui::Rect&) {
  if (auto picture = layer_.presentation(ui::mediaTime()).render()) {
    ui::drawing::current().drawImage(*picture, layer_.frame);
  }
}
