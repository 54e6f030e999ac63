#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"

#include <cmath>
#include <new>

#include "Libraries/Measurement/EventEditing/MSRPNumberText.h"

std::u16string MSRPNumberValue::stringValueOrError(ns::Error&) const { return MSRPStringFromNumber(value_); }

double MSRPNumberValue::doubleValueOrError(ns::Error&) const { return value_; }

bool MSRPNumberValue::booleanValueOrError(ns::Error&) const { return value_ != 0 && !std::isnan(value_); }

bool MSRPNumberValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error&) const {
  const auto* number = dynamic_cast<const MSRPNumberValue*>(&other);
  if (number == nullptr) return false;
  return number->value_ == value_ || (std::isnan(number->value_) && std::isnan(value_));
}

namespace {

// The sanitizers must see every number's block come and go.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif

// A thread's freed blocks, linked through themselves. Plain data, so that
// it stays usable while the thread's other storage is torn down.
struct FreeBlock {
  FreeBlock* next;
};
struct FreeBlocks {
  FreeBlock* first;
  size_t count;
  bool closed;  // the thread is ending: blocks go back to the allocator
};
thread_local FreeBlocks tFree{nullptr, 0, false};
// More than a loop's live numbers, few enough to be no memory to speak of.
constexpr size_t kKeptBlocks = 4096;

// Gives the kept blocks back when the thread ends.
struct FreeBlocksOwner {
  ~FreeBlocksOwner() {
    tFree.closed = true;
    while (FreeBlock* block = tFree.first) {
      tFree.first = block->next;
      ::operator delete(block);
    }
    tFree.count = 0;
  }
};
thread_local FreeBlocksOwner tFreeOwner;

}  // namespace

void* MSRPNumberValue::operator new(size_t size) {
  if (FreeBlock* block = tFree.first) {
    tFree.first = block->next;
    --tFree.count;
    return block;
  }
  return ::operator new(size);
}

void MSRPNumberValue::operator delete(void* block, size_t) {
  if (!kKeepBlocks || tFree.closed || tFree.count >= kKeptBlocks) {
    ::operator delete(block);
    return;
  }
  // The first block kept on a thread arranges for their return.
  if (tFree.count == 0) static_cast<void>(&tFreeOwner);
  tFree.first = new (block) FreeBlock{tFree.first};
  ++tFree.count;
}
