/*
 * Keeps one-shot deadlines in two sorted maps, one on uptime and one on the wall clock, with an
 * index from id to map key so that an entry can be cancelled. With a real clock the loop thread
 * sleeps until something is due and calls fireDue; with a virtual one the clock's observer calls
 * it. mutex_ guards the maps and is never held during a fire function, while firing_ is held
 * throughout so that two threads cannot interleave their calls.
 */
#include "Platform/Dispatch/detail/Scheduler.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "Platform/Thread/Thread.h"
#include "Platform/Dispatch/detail/Shutdown.h"

namespace dispatch::detail {

Scheduler& Scheduler::shared() {
  static Scheduler* scheduler = [] {
    auto* s = new Scheduler;
    addShutdownStep(ShutdownStage::Deadlines, [s] { s->shutdown(); });
    return s;
  }();
  return *scheduler;
}

Scheduler::Scheduler() {
  observer_ = ns::Clock::addObserver([this] {
    changed_.notify_all();
    if (ns::Clock::isVirtual()) fireDue();
  });
  thread_ = startThread([this] { loop(); }, "quillbox-timers");
}

// Swapping the maps out drops the pending entries, and their captures are destroyed only on
// return, with neither mutex held. fireDue checks stopping_ before each entry, so at most the call
// already under way still finishes. Joining means this must not run on the timer thread.
void Scheduler::shutdown() {
  ns::Clock::removeObserver(observer_);
  std::map<Key, Entry> uptime;
  std::map<std::pair<double, Id>, Entry> wall;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    uptime.swap(uptime_);
    wall.swap(wall_);
    index_.clear();
  }
  changed_.notify_all();
  thread_.join();
  std::lock_guard firing(firing_);  // a firer still running finishes first
}

// Ids start at 1, so the 0 returned after shutdown names no entry and is harmless to cancel. The
// id is part of the key, so equal deadlines coexist and fire in the order they were added.
Scheduler::Id Scheduler::at(Time deadline, std::function<void()> fire) {
  Id id;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    id = nextId_++;
    uptime_.emplace(Key{deadline, id}, Entry{id, std::move(fire)});
    index_[id] = Where{false, deadline, 0};
  }
  changed_.notify_all();
  return id;
}

Scheduler::Id Scheduler::atWall(ns::Date date, std::function<void()> fire) {
  Id id;
  double when = date.timeIntervalSinceReferenceDate();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    id = nextId_++;
    wall_.emplace(std::pair{when, id}, Entry{id, std::move(fire)});
    index_[id] = Where{true, 0, when};
  }
  changed_.notify_all();
  return id;
}

// An entry that fireDue has taken out is no longer in the index, so this returns at once and its
// function may still be running or about to run.
void Scheduler::cancel(Id id) {
  std::function<void()> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = index_.find(id);
  if (it == index_.end()) return;
  if (it->second.wall) {
    auto e = wall_.find({it->second.wallDeadline, id});
    if (e != wall_.end()) {
      dropped = std::move(e->second.fire);
      wall_.erase(e);
    }
  } else {
    auto e = uptime_.find({it->second.deadline, id});
    if (e != uptime_.end()) {
      dropped = std::move(e->second.fire);
      uptime_.erase(e);
    }
  }
  index_.erase(it);
}

// The clocks are read again for each entry, so one added by a fire function and already due fires
// in the same call. Due uptime entries go before wall ones. A fire function must not call this or
// move a virtual clock, since firing_ is not recursive.
void Scheduler::fireDue() {
  std::lock_guard firing(firing_);
  for (;;) {
    uint64_t now = ns::Clock::uptimeNanos();
    double wallNow = ns::Clock::now().timeIntervalSinceReferenceDate();
    std::function<void()> fire;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (!uptime_.empty() && uptime_.begin()->first.first <= now) {
        auto it = uptime_.begin();
        fire = std::move(it->second.fire);
        index_.erase(it->second.id);
        uptime_.erase(it);
      } else if (!wall_.empty() && wall_.begin()->first.first <= wallNow) {
        auto it = wall_.begin();
        fire = std::move(it->second.fire);
        index_.erase(it->second.id);
        wall_.erase(it);
      } else {
        return;
      }
    }
    fire();
  }
}

std::optional<double> Scheduler::secondsToNextDeadline() {
  uint64_t now = ns::Clock::uptimeNanos();
  double wallNow = ns::Clock::now().timeIntervalSinceReferenceDate();
  // A wall deadline past where the clock may go is not reached by moving it.
  std::optional<ns::Date> wallLimit = ns::Clock::wallLimit();
  std::lock_guard lock(mutex_);
  std::optional<double> next;
  if (!uptime_.empty()) {
    uint64_t at = uptime_.begin()->first.first;
    // Compared before subtracting because the difference is unsigned. A deadline of 5e9 at uptime
    // 2e9 gives 3.0; a wall entry 1.5 s away then makes the result 1.5.
    next = at <= now ? 0.0 : double(at - now) / 1e9;
  }
  if (!wall_.empty() && (!wallLimit || wall_.begin()->first.first <= wallLimit->timeIntervalSinceReferenceDate())) {
    double left = std::max(0.0, wall_.begin()->first.first - wallNow);
    next = next ? std::min(*next, left) : left;
  }
  return next;
}

void Scheduler::loop() {
  using namespace std::chrono;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    uint64_t now = ns::Clock::uptimeNanos();
    double wallNow = ns::Clock::now().timeIntervalSinceReferenceDate();
    bool due = (!uptime_.empty() && uptime_.begin()->first.first <= now) ||
               (!wall_.empty() && wall_.begin()->first.first <= wallNow);
    if (due) {
      // Also with a virtual clock: an entry made already due.
      lock.unlock();
      fireDue();
      lock.lock();
      continue;
    }
    if (ns::Clock::isVirtual() || (uptime_.empty() && wall_.empty())) {
      // Virtual time fires from the clock's observer; wake for a change of
      // mode or a new entry. The bound only guards against a missed wake.
      changed_.wait_for(lock, seconds(1));
      continue;
    }
    // Sleep until the next deadline; wall deadlines are re-checked at least
    // every second since the wall clock may be changed.
    nanoseconds wait = seconds(1);
    // Nothing is due here, so the deadline is later than now and the subtraction cannot wrap.
    if (!uptime_.empty()) wait = std::min<nanoseconds>(wait, nanoseconds(uptime_.begin()->first.first - now));
    if (!wall_.empty()) {
      double left = wall_.begin()->first.first - wallNow;
      // The cast truncates, so 1 ns is added to keep a tiny remainder from becoming a zero wait:
      // 0.25 s left gives 250000001 ns.
      wait = std::min<nanoseconds>(wait, nanoseconds(int64_t(left * 1e9) + 1));
    }
    changed_.wait_for(lock, wait);
  }
}

}  // namespace dispatch::detail
