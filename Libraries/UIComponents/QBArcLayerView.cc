/*
 * Builds, keeps and draws one arc layer on demand. Entering a superview builds the layer through
 * arcLayer, with the subclass's configureArc as the last step, and centres it; leaving drops it. A
 * new radius forces a rebuild, while thickness and colour are written into the existing layer.
 * drawRect renders the layer as its animations stand at the current media time.
 */
#include "Libraries/UIComponents/QBArcLayerView.h"

#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/DrawingKit.h"
#include "Platform/UIKit/Screen.h"

using ui::Rect;
using ui::Size;

void QBArcLayerView::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  // Frame, centre and radius of the arc are set only at build time, so the old layer has to go.
  layer_.reset();
  if (superview()) layoutAnimatedLayer();
}

void QBArcLayerView::setStrokeThickness(double thickness) {
  strokeThickness_ = thickness;
  if (layer_) layer_->lineWidth = thickness;
}

void QBArcLayerView::setStrokeColor(ui::ColorPtr color) {
  strokeColor_ = color;
  if (layer_) layer_->strokeColor = std::move(color);
}

ui::ShapeLayer& QBArcLayerView::arcLayer() {
  if (!layer_) {
    ++builds_;
    layer_ = std::make_unique<ui::ShapeLayer>();
    layer_->contentsScale = ui::Screen::main().scale();
    // A radius of 18 and a thickness of 2 give a side of 48 and an arc centre of (24, 24).
    layer_->frame = Rect(0, 0, side(), side());
    layer_->arcCenter = {side() / 2, side() / 2};
    layer_->arcRadius = radius_;
    layer_->strokeColor = strokeColor_;
    layer_->lineWidth = strokeThickness_;
    // Both rings end in rounded tips.
    layer_->lineCap = cg::LineCap::Round;
    layer_->lineJoin = cg::LineJoin::Bevel;
    configureArc(*layer_);
  }
  return *layer_;
}

void QBArcLayerView::layoutAnimatedLayer() {
  ui::ShapeLayer& layer = arcLayer();
  const Rect b = bounds();
  layer.frame.origin = {(b.width() - layer.frame.width()) / 2, (b.height() - layer.frame.height()) / 2};
}

void QBArcLayerView::setFrame(const Rect& frame) {
  if (frame == this->frame()) return;
  View::setFrame(frame);
  if (superview()) layoutAnimatedLayer();
}

Size QBArcLayerView::sizeThatFits(Size) const { return {side(), side()}; }

void QBArcLayerView::drawRect(const Rect&) {
  if (!layer_) return;
  if (auto picture = layer_->presentation(ui::mediaTime()).render()) {
    ui::drawing::current().drawImage(*picture, layer_->frame);
  }
}

void QBArcLayerView::willMoveToSuperview(View* newSuperview) {
  if (newSuperview) {
    layoutAnimatedLayer();
  } else {
    // The animations go with the layer; the next superview gets a fresh one, configured anew.
    layer_.reset();
  }
}

const bool QBArcLayerView::runtimeClass_ = rt::registerClassMembers<QBArcLayerView>(
    {rt::objectMember("layer_", &QBArcLayerView::layer_),
     rt::objectMember("strokeColor_", &QBArcLayerView::strokeColor_)});
