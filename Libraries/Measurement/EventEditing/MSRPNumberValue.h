// A number: a double. Its text is the shortest that reads back as the same
// double (MSRPNumberText.h); it is false for 0, -0 and NaN.
#pragma once

#include <cstddef>
#include <new>

#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPNumberValue final : public MSRPRuntimeValue {
 public:
  explicit MSRPNumberValue(double value) : MSRPRuntimeValue(MSRPValueKind::Number), value_(value) {}

  double value() const { return value_; }
  std::u16string stringValueOrError(ns::Error& error) const override;
  double doubleValueOrError(ns::Error& error) const override;
  bool booleanValueOrError(ns::Error& error) const override;
  // Another number holding an equal double; two NaNs are equal here (but
  // not by MSRPStrictEquals).
  bool isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const override;

  // A step makes a number and the next drops one, all through a loop:
  // each thread keeps the blocks of numbers it freed for the next ones
  // (a number is still a value alive while it lives, so the live counts
  // are the same).
  // Inline, since every step that computes makes one: the common cases
  // take a kept block and keep one; the rest is out of line.
  static void* operator new(size_t size) {
    FreeBlocks& free = tFree_;
    if (FreeBlock* block = free.first) {
      free.first = block->next;
      --free.count;
      return block;
    }
    return ::operator new(size);
  }
  static void operator delete(void* block, size_t size) {
    FreeBlocks& free = tFree_;
    // With none kept yet the thread may be new or ending (keepFirstOrFree).
    if (free.count - 1 < kKeptBlocks - 1) {
      free.first = new (block) FreeBlock{free.first};
      ++free.count;
      return;
    }
    keepFirstOrFree(block, size);
  }
  // Gives this thread's kept blocks back to the allocator: the thread ends.
  static void returnKeptBlocks();

 private:
  // A thread's freed blocks, linked through themselves. Plain data with a
  // constant start, so that it is reached without a guard and stays usable
  // while the thread's other storage is torn down.
  struct FreeBlock {
    FreeBlock* next;
  };
  struct FreeBlocks {
    FreeBlock* first;
    size_t count;
    bool closed;  // the thread is ending: blocks go back to the allocator
  };
  // More than a loop's live numbers, few enough to be no memory to speak of.
  static constexpr size_t kKeptBlocks = 4096;
  static inline thread_local FreeBlocks tFree_{nullptr, 0, false};
  // A block freed while none is kept, or more than enough are.
  static void keepFirstOrFree(void* block, size_t size);

  double value_;
};
