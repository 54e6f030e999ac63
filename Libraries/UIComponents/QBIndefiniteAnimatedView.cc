#include "Libraries/UIComponents/QBIndefiniteAnimatedView.h"

#include <numbers>

#include "Libraries/UIComponents/QBProgressHUDResources.h"

void QBIndefiniteAnimatedView::configureArc(ui::ShapeLayer& layer) {
  layer.startAngle = 3 * std::numbers::pi / 2;
  layer.endAngle = 11 * std::numbers::pi / 2;
  if (auto mask = QBProgressHUDResources::image("angle-mask")) layer.maskImage = mask->bitmap();
  // Both take a second, run evenly, repeat for ever and stay after
  // completion: the mask's tail turns while the arc's window slides along.
  auto forever = [](ui::Animation a) {
    a.duration = 1;
    a.repeatCount = ui::kRepeatForever;
    a.timingFunction = ui::MediaTimingFunction::linear();
    a.removedOnCompletion = false;
    a.fillMode = ui::FillMode::Forwards;
    return a;
  };
  layer.maskAnimations.add(forever(ui::Animation::basic("transform.rotation", std::nullopt, 2 * std::numbers::pi)),
                           "rotate");
  ui::Animation start = ui::Animation::basic("strokeStart", 0.015, 0.515);
  ui::Animation end = ui::Animation::basic("strokeEnd", 0.485, 0.985);
  start.duration = end.duration = 1;
  layer.animations.add(forever(ui::Animation::group({start, end})), "progress");
}
