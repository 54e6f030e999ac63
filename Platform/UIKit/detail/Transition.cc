#include "Platform/UIKit/detail/Transition.h"

#include <atomic>
#include <memory>

#include "Platform/Dispatch/Timer.h"
#include "Platform/UIKit/View.h"

namespace ui::detail {
namespace {

std::atomic<int> transitions{0};
std::atomic<int> animations{0};  // transitions included

// Counts one end under way until it has run, or its timer was dropped
// without running it.
class UnderWay {
 public:
  explicit UnderWay(bool transition) : transition_(transition) {
    ++animations;
    if (transition_) ++transitions;
  }
  ~UnderWay() { done(); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  void done() {
    if (done_) return;
    done_ = true;
    --animations;
    if (transition_) --transitions;
  }

 private:
  bool transition_;
  bool done_ = false;
};

void after(double seconds, bool transition, std::function<void()> finish) {
  auto counted = std::make_shared<UnderWay>(transition);
  dispatch::Timer::scheduled(seconds, false, [finish = std::move(finish), counted](dispatch::Timer&) {
    counted->done();
    finish();
  });
}

}  // namespace

void afterTransition(bool animated, double duration, std::function<void()> finish) {
  if (!animated || !View::areAnimationsEnabled() || duration <= 0) {
    finish();
    return;
  }
  after(duration, true, std::move(finish));
}

void afterAnimation(double seconds, std::function<void()> finish) { after(seconds, false, std::move(finish)); }

int transitionsUnderWay() { return transitions.load(); }
int animationsUnderWay() { return animations.load(); }

}  // namespace ui::detail
