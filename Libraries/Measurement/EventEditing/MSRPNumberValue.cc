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

// Gives the kept blocks back when the thread ends.
struct FreeBlocksOwner {
  ~FreeBlocksOwner() { MSRPNumberValue::returnKeptBlocks(); }
};
thread_local FreeBlocksOwner tFreeOwner;

}  // namespace

void MSRPNumberValue::returnKeptBlocks() {
  tFree_.closed = true;
  while (FreeBlock* block = tFree_.first) {
    tFree_.first = block->next;
    ::operator delete(block);
  }
  tFree_.count = 0;
}

void MSRPNumberValue::keepFirstOrFree(void* block, size_t) {
  // The sanitizers must see every number's block come and go.
  if (!kKeepBlocks || tFree_.closed || tFree_.count >= kKeptBlocks) {
    ::operator delete(block);
    return;
  }
  // The first block kept on a thread arranges for their return.
  static_cast<void>(&tFreeOwner);
  tFree_.first = new (block) FreeBlock{tFree_.first};
  ++tFree_.count;
}
