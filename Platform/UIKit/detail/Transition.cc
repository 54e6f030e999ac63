/*
 * Schedules callbacks for the ends of transitions and animations, and reports how long it is until
 * the last one still pending. Each scheduled end puts its due time into a shared map, under a
 * mutex, through a record that the timer's lambda owns. The record leaves the map just before the
 * callback runs, or when the timer drops the lambda unrun.
 */
#include "Platform/UIKit/detail/Transition.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Dispatch/Timer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UIKit/View.h"

namespace ui::detail {
namespace {

constexpr double kNanos = 1e9;

struct End {
  uint64_t due;  // uptime, nanoseconds
  bool transition;
};

// Never destroyed: a timer dropped at exit still lets go of its end.
struct Pending {
  std::mutex mutex;
  std::map<uint64_t, End> ends;  // by order of start
  uint64_t started = 0;
};

Pending& pending() {
  static Pending* shared = new Pending;
  return *shared;
}

// One end under way, counted from its start until it has run or its timer
// was dropped without running it.
class UnderWay {
 public:
  UnderWay(double seconds, bool transition) {
    std::lock_guard lock(pending().mutex);
    id_ = ++pending().started;
    // Negative seconds count as zero, since converting a negative double to an unsigned integer is
    // undefined; 0.5 seconds adds 500000000.
    pending().ends[id_] = {ns::Clock::uptimeNanos() + uint64_t(std::max(0.0, seconds) * kNanos), transition};
  }
  ~UnderWay() { done(); }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
  void done() {
    std::lock_guard lock(pending().mutex);
    pending().ends.erase(id_);
  }

 private:
  uint64_t id_ = 0;
};

void after(double seconds, bool transition, std::function<void()> finish) {
  auto counted = std::make_shared<UnderWay>(seconds, transition);
  dispatch::Timer::scheduled(seconds, false, [finish = std::move(finish), counted](dispatch::Timer&) {
    // The entry is erased and the lock released before finish runs, so finish may itself start
    // another end or ask for the last one. The destructor's later erase of the same id does
    // nothing.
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

std::optional<double> secondsToLastEnd(Ends kind, double horizon) {
  const uint64_t now = ns::Clock::uptimeNanos();
  const uint64_t limit = now + uint64_t(std::max(0.0, horizon) * kNanos);
  std::optional<uint64_t> last;
  std::lock_guard lock(pending().mutex);
  for (const auto& [id, end] : pending().ends) {
    if (kind == Ends::Transitions && !end.transition) continue;
    if (end.due > limit) continue;
    last = std::max(last.value_or(0), end.due);
  }
  if (!last) return std::nullopt;
  // An overdue end gives 0.0, because the unsigned subtraction would wrap round.
  return *last > now ? double(*last - now) / kNanos : 0.0;
}

}  // namespace ui::detail
