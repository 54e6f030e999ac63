// Runs the end of a transition or animation on the main run loop's clock,
// and keeps count of the ends still to run, so that an action can settle
// until what it set off has ended (Input::settle).
#pragma once

#include <functional>
#include <optional>

namespace ui::detail {

// The end of a transition: after `duration` when animated (and animations
// are enabled), else at once.
void afterTransition(bool animated, double duration, std::function<void()> finish);
// The end of an animation (its completion) after `seconds`.
void afterAnimation(double seconds, std::function<void()> finish);

enum class Ends { Transitions, Animations };  // animations: transitions included

// Seconds from now to the last end of the kind still to run that is due
// within `horizon` seconds; none when no such end is pending. An end whose
// timer went without running it no longer counts.
std::optional<double> secondsToLastEnd(Ends kind, double horizon);

}  // namespace ui::detail
