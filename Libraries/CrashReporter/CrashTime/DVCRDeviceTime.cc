#include "Libraries/CrashReporter/CrashTime/DVCRDeviceTime.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "Platform/Foundation/Clock.h"

namespace {

// The device's seconds while its clock is virtual (it then stands still
// between moves); -1 while it is the machine's.
std::atomic<int64_t> deviceSeconds{-1};
static_assert(std::atomic<int64_t>::is_always_lock_free);

void takeClock() {
  deviceSeconds.store(ns::Clock::isVirtual() ? static_cast<int64_t>(ns::Clock::now().timeIntervalSince1970()) : -1);
}

}  // namespace

void DVCRDeviceTimeFollowClock() {
  static std::once_flag observing;
  std::call_once(observing, [] { ns::Clock::addObserver(takeClock); });
  takeClock();
}

uint64_t DVCRDeviceTimeNow() {
  const int64_t seconds = deviceSeconds.load();
  return seconds >= 0 ? static_cast<uint64_t>(seconds) : static_cast<uint64_t>(::time(nullptr));
}
