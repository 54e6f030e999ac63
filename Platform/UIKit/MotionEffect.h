// Motion effects: a view's key path ("center.x") shifted with the device's
// tilt along one axis, between a minimum at full tilt one way and a maximum
// at full tilt the other. The host has no motion sensor: its device never
// tilts, so an effect rests at the middle of its range.
#pragma once

#include <string>
#include <vector>

namespace ui {

enum class InterpolatingMotionEffectType { TiltAlongHorizontalAxis = 0, TiltAlongVerticalAxis = 1 };

struct InterpolatingMotionEffect {
  std::string keyPath;
  InterpolatingMotionEffectType type = InterpolatingMotionEffectType::TiltAlongHorizontalAxis;
  double minimumRelativeValue = 0;
  double maximumRelativeValue = 0;

  // The shift at `tilt` along the effect's axis: -1 full one way, 0 upright,
  // +1 full the other (clamped).
  double relativeValueForTilt(double tilt) const {
    const double t = tilt < -1 ? -1 : (tilt > 1 ? 1 : tilt);
    return minimumRelativeValue + (maximumRelativeValue - minimumRelativeValue) * (t + 1) / 2;
  }
};

// Effects applied together, as one.
struct MotionEffectGroup {
  std::vector<InterpolatingMotionEffect> motionEffects;
};

}  // namespace ui
