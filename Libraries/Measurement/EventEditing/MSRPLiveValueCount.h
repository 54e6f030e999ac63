// The number of evaluator values alive in the process: each value counts
// itself in when made and out when freed (MSRPRuntimeValue.h).
//
// A loop step makes and drops a value or two, so a locked add and subtract
// on one shared counter would be a good part of what a step costs. Each
// thread counts in a slot of its own instead, with plain stores, and the
// answer is put together when asked:
//   - exactly (count()): the slots of the threads alive now and what ended
//     threads left behind, summed under the registry's lock;
//   - roughly (estimate()): a shared total each thread adds its slot's
//     changes to once they come to kFlushValues either way, so it is off by
//     less than kFlushValues for each thread alive now.
// A value freed on another thread than its own counts out on that thread:
// a slot may go below zero, only the sum means anything.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

// One thread's share of the count. Plain data with a constant start, so
// that it is reached without a guard and stays usable while the thread's
// other storage is torn down.
struct MSRPLiveValueSlot {
  // Values made minus values freed on this thread; other threads read it
  // when they sum, so it is atomic, but only its thread writes it.
  std::atomic<long> live{0};
  // `live` when the rough total last heard from this thread. Far from any
  // count while the slot is not in the registry (not yet, or no longer),
  // so that the first change sends the thread to the registry and every
  // change after its slot closed goes straight to the shared totals.
  static constexpr long kOutside = LONG_MIN / 2;
  long flushed = kOutside;
  // Whether the slot is in the registry: not yet, yes, or no longer.
  enum State : uint8_t { kNew, kRegistered, kClosed };
  State state = kNew;
  // The registry's list of the slots of living threads.
  MSRPLiveValueSlot* previous = nullptr;
  MSRPLiveValueSlot* next = nullptr;
};

class MSRPLiveValueCount {
 public:
  // How far a thread's changes go before the rough total hears of them.
  static constexpr long kFlushValues = 256;

  static void made() { change(1); }
  static void freed() { change(-1); }

  // The values alive now, exactly (takes the registry's lock).
  static long count();

  // The rough count: the values alive now are within `margin` of `values`.
  // While other threads make and free values, any answer is only the
  // answer of a moment; a thread alone gets bounds that hold.
  struct Estimate {
    long values;
    long margin;
    long most() const { return values + margin; }
  };
  static Estimate estimate();

 private:
  static void change(long delta) {
    MSRPLiveValueSlot& slot = slot_;
    // No other thread writes the slot: a load and a store, no locked add.
    long live = slot.live.load(std::memory_order_relaxed) + delta;
    // Unsigned, so that the distance from a slot outside wraps, not
    // overflows.
    unsigned long unflushed = static_cast<unsigned long>(live) - static_cast<unsigned long>(slot.flushed);
    if (unflushed + (kFlushValues - 1) > 2 * (kFlushValues - 1)) [[unlikely]] {
      changeAndFlush(delta);
      return;
    }
    slot.live.store(live, std::memory_order_relaxed);
  }
  // A change that takes the slot kFlushValues from what the rough total
  // heard: tells it, or registers the slot first, or counts in the shared
  // totals once the thread is ending.
  [[gnu::cold]] static void changeAndFlush(long delta);
  // Closes the thread's slot when the thread ends; touched when the slot
  // opens, so that it is made and its destructor runs.
  struct Closer {
    ~Closer();
  };
  static thread_local Closer closer_;

  static inline constinit thread_local MSRPLiveValueSlot slot_{};
};
