// The HUD's spinner: an arc of two turns from the top, masked by the
// bundle's "angle-mask" image, while it is in a superview carrying the
// "rotate" animation on its mask (a turn a second) and the "progress" one
// on its arc (the shown part sliding along): a picture shows both as far
// as the clock has run them.
#pragma once

#include "Libraries/UIComponents/QBArcLayerView.h"

class QBIndefiniteAnimatedView : public QBArcLayerView {
 public:
  QBIndefiniteAnimatedView() = default;
  std::string typeName() const override { return "QBIndefiniteAnimatedView"; }

  // The spinner's layer, built on first use.
  ui::ShapeLayer& indefiniteAnimatedLayer() { return arcLayer(); }

 protected:
  void configureArc(ui::ShapeLayer& layer) override;
};
