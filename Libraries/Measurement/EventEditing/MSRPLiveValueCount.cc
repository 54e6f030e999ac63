#include "Libraries/Measurement/EventEditing/MSRPLiveValueCount.h"

#include <mutex>
#include <type_traits>

namespace {

// The exact count is `ended` and the `live` of every listed slot; the rough
// total is `ended` and the `flushed` of every listed slot, so the two differ
// by the listed slots' unflushed changes, each less than kFlushValues.
struct Registry {
  std::mutex lock;
  // The slots of the threads alive now (under the lock).
  MSRPLiveValueSlot* first = nullptr;
  long threads = 0;
  // What the slots of ended threads held, and what was counted after a
  // thread's slot closed.
  std::atomic<long> ended{0};
  // The rough total.
  std::atomic<long> rough{0};
  // `threads`, for the rough count's margin without the lock.
  std::atomic<long> listed{0};
};
// Values are made and freed while statics are destroyed, after every
// thread's slot has closed: the registry has nothing to tear down.
static_assert(std::is_trivially_destructible_v<Registry>);
constinit Registry gRegistry;

void list(MSRPLiveValueSlot& slot) {
  std::lock_guard<std::mutex> lock(gRegistry.lock);
  slot.next = gRegistry.first;
  if (slot.next != nullptr) slot.next->previous = &slot;
  gRegistry.first = &slot;
  gRegistry.listed.store(++gRegistry.threads, std::memory_order_relaxed);
  slot.flushed = slot.live.load(std::memory_order_relaxed);
  slot.state = MSRPLiveValueSlot::kRegistered;
}

}  // namespace

thread_local MSRPLiveValueCount::Closer MSRPLiveValueCount::closer_;

void MSRPLiveValueCount::changeAndFlush(long delta) {
  MSRPLiveValueSlot& slot = slot_;
  if (slot.state == MSRPLiveValueSlot::kClosed) {
    gRegistry.ended.fetch_add(delta, std::memory_order_relaxed);
    gRegistry.rough.fetch_add(delta, std::memory_order_relaxed);
    return;
  }
  if (slot.state == MSRPLiveValueSlot::kNew) {
    list(slot);
    static_cast<void>(&closer_);
  }
  long live = slot.live.load(std::memory_order_relaxed) + delta;
  gRegistry.rough.fetch_add(live - slot.flushed, std::memory_order_relaxed);
  slot.flushed = live;
  slot.live.store(live, std::memory_order_relaxed);
}

MSRPLiveValueCount::Closer::~Closer() {
  MSRPLiveValueSlot& slot = slot_;
  std::lock_guard<std::mutex> lock(gRegistry.lock);
  long live = slot.live.load(std::memory_order_relaxed);
  gRegistry.ended.fetch_add(live, std::memory_order_relaxed);
  gRegistry.rough.fetch_add(live - slot.flushed, std::memory_order_relaxed);
  (slot.previous != nullptr ? slot.previous->next : gRegistry.first) = slot.next;
  if (slot.next != nullptr) slot.next->previous = slot.previous;
  gRegistry.listed.store(--gRegistry.threads, std::memory_order_relaxed);
  slot.live.store(0, std::memory_order_relaxed);
  slot.flushed = MSRPLiveValueSlot::kOutside;
  slot.previous = slot.next = nullptr;
  slot.state = MSRPLiveValueSlot::kClosed;
}

long MSRPLiveValueCount::count() {
  std::lock_guard<std::mutex> lock(gRegistry.lock);
  long values = gRegistry.ended.load(std::memory_order_relaxed);
  for (const MSRPLiveValueSlot* slot = gRegistry.first; slot != nullptr; slot = slot->next) {
    values += slot->live.load(std::memory_order_relaxed);
  }
  return values;
}

MSRPLiveValueCount::Estimate MSRPLiveValueCount::estimate() {
  long threads = gRegistry.listed.load(std::memory_order_relaxed);
  return {gRegistry.rough.load(std::memory_order_relaxed), threads * kFlushValues};
}
