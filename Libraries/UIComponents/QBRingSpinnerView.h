// A small activity indicator: a thin ring in the tint colour, open by one
// eighth, that spins while animating: one turn a second, eased by the
// timing function, for ever. A picture shows the ring as turned at the
// time it is taken.
#pragma once

#include <string>

#include "Platform/UIKit/ShapeLayer.h"
#include "Platform/UIKit/View.h"

class QBRingSpinnerView : public ui::View {
 public:
  static constexpr const char* kRotationAnimationKey = "qbringspinnerview.rotation";

  QBRingSpinnerView();
  explicit QBRingSpinnerView(const ui::Rect& frame);
  std::string typeName() const override { return "QBRingSpinnerView"; }

  ui::ShapeLayer& progressLayer() { return layer_; }
  const ui::ShapeLayer& progressLayer() const { return layer_; }
  double lineWidth() const { return layer_.lineWidth; }
  void setLineWidth(double width);
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);
  // Used by the next start.
  const ui::MediaTimingFunction& timingFunction() const { return timing_; }
  void setTimingFunction(const ui::MediaTimingFunction& timing) { timing_ = timing; }
  bool isAnimating() const { return layer_.hasAnimation(kRotationAnimationKey); }

  void startAnimating();
  void stopAnimating();

  void layoutSubviews() override;
  void tintColorDidChange() override;
  void setFrame(const ui::Rect& frame) override;
  std::string screenText() const override { return isAnimating() ? "(spinning)" : "(stopped)"; }
  // The ring as the spin has turned it by now.
  void drawRect(const ui::Rect& rect) override;

 private:
  void initialize();
  void updatePath();

  ui::ShapeLayer layer_;
  bool hidesWhenStopped_ = false;
  ui::MediaTimingFunction timing_ = ui::MediaTimingFunction::easeInEaseOut();
};
