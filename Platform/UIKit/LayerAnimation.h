// Animations a layer carries, as values: a key path ("transform.rotation",
// "strokeEnd") going from one number to another over a duration, eased by
// a timing function, repeated, begun at a media time; or a group of such
// animations run in the group's time. Nothing runs them: whoever draws the
// layer asks for each value at the time of the picture (mediaTime()), so a
// picture taken later shows the animation further on.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// Seconds of the media clock: monotonic, and moved by the virtual clock
// (ns::Clock) in tests and the host.
double mediaTime();

// A cubic Bézier curve from (0, 0) to (1, 1) through two control points,
// mapping a fraction of the duration to a fraction of the change.
class MediaTimingFunction {
 public:
  MediaTimingFunction(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
  static MediaTimingFunction linear() { return {0, 0, 1, 1}; }
  static MediaTimingFunction easeIn() { return {0.42, 0, 1, 1}; }
  static MediaTimingFunction easeOut() { return {0, 0, 0.58, 1}; }
  static MediaTimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
  static MediaTimingFunction defaultFunction() { return {0.25, 0.1, 0.25, 1}; }

  // The eased fraction at `t` (clamped to 0...1).
  double valueAt(double t) const;
  bool operator==(const MediaTimingFunction&) const = default;

 private:
  double x1_, y1_, x2_, y2_;
};

// What an ended (or not yet begun) animation leaves in place.
enum class FillMode { Removed, Forwards, Backwards, Both };

inline constexpr double kRepeatForever = std::numeric_limits<double>::infinity();

struct Animation {
  static constexpr double kDefaultDuration = 0.25;

  // A basic animation of one key path; no from (or to) value means the
  // layer's own value.
  static Animation basic(std::string keyPath, std::optional<double> fromValue, std::optional<double> toValue);
  // A group: `animations` run in the group's time, each from its own start.
  static Animation group(std::vector<Animation> animations);

  std::string keyPath;  // empty for a group
  std::optional<double> fromValue, toValue;
  std::vector<Animation> animations;
  double duration = kDefaultDuration;  // 0 or less: the default
  double repeatCount = 0;              // 0: once; kRepeatForever
  bool autoreverses = false;
  MediaTimingFunction timingFunction = MediaTimingFunction::linear();
  FillMode fillMode = FillMode::Removed;
  bool removedOnCompletion = true;
  // Media time of the start; 0 when added means "now".
  double beginTime = 0;

  // The eased fraction of one pass at media time `now`; nothing while the
  // animation has no effect (before its start, or ended and not filling).
  std::optional<double> progressAt(double now) const;
  // Whether it has begun and is not over at `now`: a picture then shows it
  // on its way, and the next picture shows it further on.
  bool runsAt(double now) const;
  // `keyPath`'s value at `now` over `modelValue`; nothing when this
  // animation does not change it then.
  std::optional<double> valueAt(const std::string& keyPath, double modelValue, double now) const;
};

// A layer's animations by key, in the order added. Adding under a key that
// is taken removes that animation first; an ended animation is kept (the layer
// would drop one removed on completion; its value no longer applies).
class AnimationList {
 public:
  // Stamps a beginTime of 0 with mediaTime().
  void add(Animation animation, const std::string& key);
  void remove(const std::string& key);
  void removeAll() { list_.clear(); }
  const Animation* find(const std::string& key) const;
  bool has(const std::string& key) const { return find(key) != nullptr; }
  std::vector<std::string> keys() const;
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  // `keyPath`'s value at `now`: the model value changed by each animation
  // in effect on it, in the order they were added.
  double value(const std::string& keyPath, double modelValue, double now) const;
  // Whether any of them runs at `now`.
  bool runsAt(double now) const;

 private:
  std::vector<std::pair<std::string, Animation>> list_;
};

// Whoever draws a layer whose animation runs marks it, so that whoever
// shows pictures draws the next one too though nothing else changed; a
// still screen is drawn once. takeMotionShown() answers whether a picture
// drawn since the last call showed one, and clears the mark. Main thread.
void markMotionShown();
bool takeMotionShown();

}  // namespace ui
