// View animations with all their parameters: duration, delay, options
// (curve and behaviour bits, View.h) and, for a spring, its damping and
// initial velocity. Like View::animate, the changes apply at once and the
// completion runs after duration plus delay on the main run loop's clock;
// the parameters are what the block runs under, readable from inside it
// (currentAnimation), since nothing else shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace ui {

struct AnimationParameters {
  double duration = 0;
  double delay = 0;
  uint32_t options = 0;
  // A spring animation's damping ratio and initial velocity; none for a
  // plain one.
  std::optional<double> springDamping;
  std::optional<double> springVelocity;
  // It brings a view of the app's own on or off the screen as a
  // presentation does (an alert's window): like a presented controller's
  // transition, an action's settling waits for its end (Input.h).
  bool presents = false;
};

// Runs `animations` as an animation with `parameters` (View::animate is
// this without a spring).
void animate(const AnimationParameters& parameters, std::function<void()> animations,
             std::function<void(bool finished)> completion = nullptr);

// The parameters of the innermost animation block running now; null
// outside any.
const AnimationParameters* currentAnimation();

// The options bits of an animation curve as a keyboard notification gives
// it ("UIKeyboardAnimationCurveUserInfoKey"): the curve in bits 16 and up.
inline uint32_t animationOptionsForCurve(int64_t curve) { return static_cast<uint32_t>(curve) << 16; }

}  // namespace ui
