// Runs the end of a transition: after `duration` on the main run loop's
// clock when animated (and animations are enabled), else at once.
#pragma once

#include <functional>

namespace ui::detail {

void afterTransition(bool animated, double duration, std::function<void()> finish);
// Runs `finish`, the end of an animation, after `seconds` on the main run
// loop's clock.
void afterAnimation(double seconds, std::function<void()> finish);
// How many ends of transitions (one may start another: the lock dismissed,
// then an alert presented), and of transitions and animations together,
// are still to run (Input::settle).
int transitionsUnderWay();
int animationsUnderWay();

}  // namespace ui::detail
