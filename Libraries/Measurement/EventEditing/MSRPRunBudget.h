// What one run of a program may spend, kept with the heap of the chain it
// runs in (MSRPHeap.h, reached through MSRPScope::runBudget). Programs
// cannot reach it: no name leads to it, so no assignment or declaration of
// theirs can stop the count, and an endless loop always ends.
//
// A run is bounded three ways:
//   - evaluations: each statement step counts one (error 18 past the limit);
//   - work: what a step does besides (units copied or searched, positions
//     visited, comparisons made, values built, regular-expression steps)
//     is charged in work steps before it is done, so one step cannot hide
//     a million-element sort or a megabyte copy (error 18 past the limit);
//   - bytes: what the values of a heap's chain hold alive is counted as it
//     is made and given back as it goes; an operation that would take the
//     live bytes past the cap fails with error 20 before it allocates.
// One string and one array also have a length of their own. A reset of the
// instruction count starts a new run (one event or one load) with its full
// evaluations and work; the live bytes carry over, since they are what the
// program holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/Foundation/Error.h"

// Evaluations per run: the 1,000,000th succeeds, the next one fails.
inline constexpr int32_t MSRPInstructionLimit = 1000000;
// UTF-16 units of one string.
inline constexpr size_t MSRPMaxStringLength = 1048576;
// Positions (holes included) of one array.
inline constexpr size_t MSRPMaxArrayLength = 1048576;

// Work steps per run. A step is about what copying one UTF-16 unit costs;
// the costs below turn other work into steps, measured on the slowest kind
// of each (the event-editing bench prints the worst programs' times), so
// that a run spending all of it takes well under a second.
inline constexpr uint64_t MSRPWorkLimit = 200'000'000;
// One UTF-16 unit copied, scanned or compared.
inline constexpr uint64_t MSRPWorkPerUnit = 1;
// One array position or map entry visited, copied or moved (a reference
// count taken or dropped).
inline constexpr uint64_t MSRPWorkPerPosition = 4;
// One value or native object built and later freed (allocations, the
// live-byte and reference counts).
inline constexpr uint64_t MSRPWorkPerValue = 640;
// One position compared and moved in one pass of a sort.
inline constexpr uint64_t MSRPWorkPerSortStep = 8;
// One UTF-16 unit passed through the platform's text services (normalised
// for a comparison or a search, case-mapped, trimmed).
inline constexpr uint64_t MSRPWorkPerTextServiceUnit = 60;
// One comparison of two texts in the platform's order, besides its units.
inline constexpr uint64_t MSRPWorkPerTextComparison = 400;
// One unit of a regular expression's pattern compiled.
inline constexpr uint64_t MSRPWorkPerPatternUnit = 100;
// One unit of a regular expression's search limit (a fixed number of
// engine steps, MSRPStringCommandEvaluator.h).
inline constexpr uint64_t MSRPWorkPerSearchUnit = 100'000;

// Bytes the values of one engine may hold alive at once. Each run is
// bounded, but values a program keeps across events (a global array it
// appends to on every event) would otherwise grow without end.
inline constexpr size_t MSRPLiveByteCap = size_t{32} * 1024 * 1024;
// The check is made before each growth, for the growth asked; what one
// operation then holds may pass the cap by at most this much: an array's
// storage grows by doubling, and a longest string is made before a later
// check sees it.
inline constexpr size_t MSRPLiveByteSlack = size_t{16} * 1024 * 1024;
// What the count takes for each kind of holding: every value is at least
// one block (object, reference counts, allocator overhead); a string adds
// its units, an array its positions, a map, scope or function its table and
// entries (MSRPPropertyMap.h).
inline constexpr size_t MSRPValueBytes = 64;
inline constexpr size_t MSRPUnitBytes = 2;
inline constexpr size_t MSRPPositionBytes = 16;
inline constexpr size_t MSRPPropertyMapBytes = 192;
inline constexpr size_t MSRPEntryBytes = 96;

// What the strings (units), arrays (positions) and property maps (entries)
// of one heap's chain hold now, in bytes: added when made or grown, removed
// when shrunk or freed. Values may be freed on any thread, hence atomic.
class MSRPLiveSize {
 public:
  void add(size_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  void remove(size_t bytes) { bytes_.fetch_sub(bytes, std::memory_order_relaxed); }
  size_t heldBytes() const { return bytes_.load(std::memory_order_relaxed); }
  // The held bytes and one block for every value alive in the process:
  // values are counted there anyway (MSRPRuntimeValue::liveCount), and a
  // run's numbers, booleans and statements are among them.
  size_t bytes() const;
  // Whether `more` bytes fit under the cap besides bytes(). The exact count
  // of values takes a lock and a walk of the threads, so it is asked only
  // when the rough count's worst case does not leave room.
  bool allows(size_t more) const;

 private:
  std::atomic<size_t> bytes_{0};
};

// One value's share of the live size of the heap current when it was made
// (none outside a heap); given back when the value goes. A copy holds as
// much again.
class MSRPLiveCharge {
 public:
  MSRPLiveCharge();
  MSRPLiveCharge(const MSRPLiveCharge& other);
  MSRPLiveCharge& operator=(const MSRPLiveCharge& other);
  ~MSRPLiveCharge() { set(0); }

  // Now holds `bytes`.
  void set(size_t bytes) {
    if (!live_ || bytes == bytes_) return;
    if (bytes > bytes_) {
      live_->add(bytes - bytes_);
    } else {
      live_->remove(bytes_ - bytes);
    }
    bytes_ = bytes;
  }
  size_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<MSRPLiveSize> live_;
  size_t bytes_ = 0;
  static const bool runtimeClass_;  // its object members, registered with the runtime
};

class MSRPRunBudget {
 public:
  // Counts one evaluation; at the limit raises error 18 and counts nothing.
  void countInstruction(ns::Error& error) {
    if (instructions_ >= MSRPInstructionLimit) {
      refuseInstruction(error);
      return;
    }
    ++instructions_;
  }
  int32_t instructionCount() const { return instructions_; }
  // Counts `count` evaluations at once when all of them fit (answering
  // YES); nothing otherwise, so that the caller counts them one by one
  // and the limit fails where it would.
  bool countInstructionsIfLeft(int32_t count) {
    if (instructions_ > MSRPInstructionLimit - count) return false;
    instructions_ += count;
    return true;
  }
  // Starts a new run: no evaluations, no work.
  void resetInstructionCount() {
    instructions_ = 0;
    work_ = 0;
  }

  // Takes `steps` of the run's work; past the limit raises error 18 and
  // takes nothing, so the work is not to be done.
  bool chargeWork(uint64_t steps, ns::Error& error);
  uint64_t work() const { return work_; }
  uint64_t workLeft() const { return MSRPWorkLimit - work_; }

  // The budget of the heap current on this thread (MSRPHeap.h), or null
  // when no program code runs.
  static MSRPRunBudget* current();

 private:
  static void refuseInstruction(ns::Error& error);

  int32_t instructions_ = 0;
  uint64_t work_ = 0;
};

// Charges work to the current run (nothing outside a run); NO with error 18.
bool MSRPChargeWork(uint64_t steps, ns::Error& error);

// The checks of operations that make things: the thing's own bound, the
// live byte cap of the current heap (error 20) and the work of building it
// (error 18); none but the own bound outside a run. Nothing is charged when
// a check fails.
// A new string of `length` units, copied into place.
bool MSRPAllowString(size_t length, ns::Error& error);
// `count` new strings holding `units` units in all, built one by one.
bool MSRPAllowStrings(size_t count, size_t units, ns::Error& error);
// An array growing to `count` positions from `previous`, of which `moved`
// (the new ones at least) are written.
bool MSRPAllowArray(size_t count, size_t previous, size_t moved, ns::Error& error);
inline bool MSRPAllowArray(size_t count, size_t previous, ns::Error& error) {
  return MSRPAllowArray(count, previous, count > previous ? count - previous : 0, error);
}
// `count` new map entries or native objects.
bool MSRPAllowObjects(size_t count, ns::Error& error);
// Whether `bytes` more may be held alive in the current heap (error 20).
bool MSRPAllowBytes(size_t bytes, ns::Error& error);
