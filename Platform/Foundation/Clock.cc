/*
 * Answers time reads from the system clocks, or from a virtual wall time and uptime that callers
 * move by hand. Everything lives in one process-wide state behind one mutex. Calls that switch or
 * move the clock change that state under the lock, release it, and then tell the observers, which
 * can thus read the new time.
 */
#include "Platform/Foundation/Clock.h"

#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace ns {
namespace {

struct ClockState {
  std::mutex mutex;
  bool isVirtual = false;
  double wallSeconds = 0;      // virtual wall time, since the reference date
  uint64_t uptime = 0;         // virtual uptime
  std::optional<double> leadLimit;  // the most the wall may run ahead of real time
  Clock::ObserverId nextId = 1;
  std::map<Clock::ObserverId, std::function<void()>> observers;
};

ClockState& state() {
  static ClockState s;
  return s;
}

// Copies the callbacks under the lock and runs them after releasing it, since they may call back
// into Clock and the mutex is not recursive. The caller must not hold the lock, and an observer
// removed after the copy can still run once more.
void notifyObservers() {
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(state().mutex);
    for (auto& [id, fn] : state().observers) copy.push_back(fn);
  }
  for (auto& fn : copy) fn();
}

double systemWallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Date::fromUnixTime(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9).timeIntervalSinceReferenceDate();
}

uint64_t systemUptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

Date Clock::now() {
  {
    std::lock_guard lock(state().mutex);
    if (state().isVirtual) return Date(state().wallSeconds);
  }
  return Date(systemWallSeconds());
}

uint64_t Clock::uptimeNanos() {
  {
    std::lock_guard lock(state().mutex);
    if (state().isVirtual) return state().uptime;
  }
  return systemUptime();
}

bool Clock::isVirtual() {
  std::lock_guard lock(state().mutex);
  return state().isVirtual;
}

void Clock::useVirtual(Date start) {
  uint64_t up = systemUptime();
  {
    std::lock_guard lock(state().mutex);
    // Uptime carries on from the real reading on entry; when already virtual it is kept, so
    // restarting the wall does not turn it back.
    if (!state().isVirtual) state().uptime = up;
    state().isVirtual = true;
    state().wallSeconds = start.timeIntervalSinceReferenceDate();
  }
  notifyObservers();
}

void Clock::useReal() {
  {
    std::lock_guard lock(state().mutex);
    state().isVirtual = false;
  }
  notifyObservers();
}

void Clock::advance(double seconds) {
  if (seconds < 0) seconds = 0;
  {
    std::lock_guard lock(state().mutex);
    if (!state().isVirtual) return;
    double wall = state().wallSeconds + seconds;
    // With the wall at 100, real time at 95 and a lead of 10, advancing by 20 stops at 105. The
    // inner max keeps a wall already at 110 where it is.
    if (state().leadLimit) wall = std::min(wall, std::max(state().wallSeconds, systemWallSeconds() + *state().leadLimit));
    state().wallSeconds = wall;
    state().uptime += uint64_t(seconds * 1e9);
  }
  notifyObservers();
}

void Clock::setLeadLimit(std::optional<double> seconds) {
  std::lock_guard lock(state().mutex);
  state().leadLimit = seconds;
}

std::optional<double> Clock::leadLimit() {
  std::lock_guard lock(state().mutex);
  return state().leadLimit;
}

std::optional<Date> Clock::wallLimit() {
  std::optional<double> lead = leadLimit();
  if (!lead) return std::nullopt;
  return Date(systemWallSeconds() + *lead);
}

void Clock::setWallTime(Date date) {
  {
    std::lock_guard lock(state().mutex);
    if (!state().isVirtual) return;
    // The lead limit is not applied here, and the date may lie before the present wall time.
    state().wallSeconds = date.timeIntervalSinceReferenceDate();
  }
  notifyObservers();
}

Clock::ObserverId Clock::addObserver(std::function<void()> observer) {
  std::lock_guard lock(state().mutex);
  // Ids count up from 1 and are not reused, so a late removal cannot hit a newer observer.
  auto id = state().nextId++;
  state().observers.emplace(id, std::move(observer));
  return id;
}

void Clock::removeObserver(ObserverId id) {
  std::lock_guard lock(state().mutex);
  state().observers.erase(id);
}

}  // namespace ns
