/*
 * Works out animated values on demand from a time passed in, with no timer or running state.
 * AnimationList::value() hands a model value through its entries in order; each entry turns the
 * time into an eased fraction with progressAt() and blends its end values, and a group does the
 * same for its members on its own clock. Separate from this, one flag records that a moving
 * picture was drawn.
 */
#include "Platform/UIKit/LayerAnimation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Foundation/Clock.h"

namespace ui {

double mediaTime() { return static_cast<double>(ns::Clock::uptimeNanos()) / 1e9; }

namespace {

// One coordinate of the Bézier curve at parameter s, its end points 0 and 1.
double bezier(double s, double p1, double p2) {
  // The start point is 0, so its term drops out; the last term is the end point's.
  const double r = 1 - s;
  return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

}  // namespace

double MediaTimingFunction::valueAt(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  // x rises monotonically for control points within 0...1: bisect for the
  // parameter whose x is t.
  double low = 0, high = 1;
  // Sixty halvings narrow the range to 2^-60, so no test for convergence is needed.
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    (bezier(mid, x1_, x2_) < t ? low : high) = mid;
  }
  return bezier((low + high) / 2, y1_, y2_);
}

Animation Animation::basic(std::string keyPath, std::optional<double> fromValue, std::optional<double> toValue) {
  Animation a;
  a.keyPath = std::move(keyPath);
  a.fromValue = fromValue;
  a.toValue = toValue;
  return a;
}

// The key path stays empty, which marks a group for valueAt() even without members.
Animation Animation::group(std::vector<Animation> animations) {
  Animation a;
  a.animations = std::move(animations);
  return a;
}

namespace {

// Zero or negative durations become the default, so progressAt() never divides by zero.
double passOf(const Animation& a) { return a.duration > 0 ? a.duration : Animation::kDefaultDuration; }
double cycleOf(const Animation& a) { return a.autoreverses ? 2 * passOf(a) : passOf(a); }
// Infinite when repeated forever.
double activeSpanOf(const Animation& a) { return (a.repeatCount > 0 ? a.repeatCount : 1) * cycleOf(a); }

}  // namespace

// Folds the time into one cycle, then mirrors the way back. With a duration of 1, autoreverse and
// two repeats, the cycle is 2 and the span 4; at 3.5 the local time is 1.5, giving a fraction of
// 0.5 before easing.
std::optional<double> Animation::progressAt(double now) const {
  const double pass = passOf(*this);
  const double cycle = cycleOf(*this);
  const double active = activeSpanOf(*this);
  double t = now - beginTime;
  double local;
  if (t < 0) {
    if (fillMode != FillMode::Backwards && fillMode != FillMode::Both) return std::nullopt;
    local = 0;
  } else if (t >= active) {
    // Holding the end needs both a forward fill and removedOnCompletion off. A span repeated
    // forever is infinite and never gets here.
    if (removedOnCompletion || (fillMode != FillMode::Forwards && fillMode != FillMode::Both)) return std::nullopt;
    // A repeat count of 2.5 holds halfway through a pass.
    local = std::fmod(active, cycle);
    if (local == 0) local = cycle;  // the end of a whole pass, not its start
  } else {
    local = std::fmod(t, cycle);
  }
  const double fraction = local <= pass ? local / pass : (cycle - local) / pass;
  return timingFunction.valueAt(fraction);
}

// The start counts and the end does not; an animation that merely fills is not running.
bool Animation::runsAt(double now) const { return now >= beginTime && now - beginTime < activeSpanOf(*this); }

std::optional<double> Animation::valueAt(const std::string& path, double modelValue, double now) const {
  const std::optional<double> progress = progressAt(now);
  if (!progress) return std::nullopt;
  if (!animations.empty() || keyPath.empty()) {
    // Each member sees the group's eased time as its own clock.
    const double groupTime = *progress * (duration > 0 ? duration : kDefaultDuration);
    std::optional<double> value;
    for (const Animation& member : animations) {
      // An earlier member's result is the next one's model value. Members' begin times count from
      // the group's start.
      if (auto v = member.valueAt(path, value.value_or(modelValue), groupTime)) value = v;
    }
    return value;
  }
  if (keyPath != path) return std::nullopt;
  const double from = fromValue.value_or(modelValue);
  const double to = toValue.value_or(modelValue);
  return from + (to - from) * *progress;
}

void AnimationList::add(Animation animation, const std::string& key) {
  // Only the outer animation is stamped; a group member's 0 still means the group's start.
  if (animation.beginTime == 0) animation.beginTime = mediaTime();
  // The replacement goes to the end of the list and so is applied last.
  remove(key);
  list_.emplace_back(key, std::move(animation));
}

void AnimationList::remove(const std::string& key) {
  std::erase_if(list_, [&](const auto& entry) { return entry.first == key; });
}

// The pointer holds only until the list is next changed.
const Animation* AnimationList::find(const std::string& key) const {
  for (const auto& entry : list_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::vector<std::string> AnimationList::keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : list_) keys.push_back(entry.first);
  return keys;
}

double AnimationList::value(const std::string& keyPath, double modelValue, double now) const {
  double value = modelValue;
  for (const auto& entry : list_) {
    // An animation lacking a from or to value starts from or heads for the result so far, not the
    // original model value.
    if (auto v = entry.second.valueAt(keyPath, value, now)) value = *v;
  }
  return value;
}

bool AnimationList::runsAt(double now) const {
  return std::any_of(list_.begin(), list_.end(), [&](const auto& entry) { return entry.second.runsAt(now); });
}

namespace {
bool motionShown = false;
}  // namespace

void markMotionShown() { motionShown = true; }

bool takeMotionShown() { return std::exchange(motionShown, false); }

}  // namespace ui
