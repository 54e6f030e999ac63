#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"

#include <algorithm>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPHeap.h"
#include "Libraries/Measurement/EventEditing/MSRPLiveValueCount.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {
bool refuseSize(ns::Error& error) {
  MSRPSetError(error, MSRPErrorSizeLimit);
  return false;
}

bool underCap(size_t live, size_t bytes) { return live <= MSRPLiveByteCap && bytes <= MSRPLiveByteCap - live; }

bool fits(size_t bytes, const MSRPHeap& heap) { return heap.liveSize()->allows(bytes); }

// The bytes and the work of making something in the current run: the
// bytes are checked first, then the work is charged.
bool allowCurrent(size_t bytes, uint64_t steps, ns::Error& error) {
  MSRPHeap* heap = MSRPHeap::current();
  if (heap == nullptr) return true;
  if (!fits(bytes, *heap)) {
    // Cycles the program dropped still hold their bytes until collected;
    // they must not make a program that holds little fail. Collecting is
    // work of its own, charged like a visit of each object.
    if (!heap->runBudget().chargeWork(heap->objectCount() * MSRPWorkPerPosition, error)) return false;
    heap->collect();
    if (!fits(bytes, *heap)) return refuseSize(error);
  }
  return heap->runBudget().chargeWork(steps, error);
}
}  // namespace

size_t MSRPLiveSize::bytes() const {
  return heldBytes() + static_cast<size_t>(MSRPRuntimeValue::liveCount()) * MSRPValueBytes;
}

bool MSRPLiveSize::allows(size_t more) const {
  // When the most values the rough count allows for leave room, so do the
  // values alive; near the cap, only the exact count decides.
  long most = std::max(MSRPLiveValueCount::estimate().most(), 0L);
  if (underCap(heldBytes() + static_cast<size_t>(most) * MSRPValueBytes, more)) return true;
  return underCap(bytes(), more);
}

void MSRPRunBudget::refuseInstruction(ns::Error& error) { MSRPSetError(error, MSRPErrorInstructionLimit); }

bool MSRPRunBudget::chargeWork(uint64_t steps, ns::Error& error) {
  if (steps > MSRPWorkLimit - work_) {
    MSRPSetError(error, MSRPErrorInstructionLimit);
    return false;
  }
  work_ += steps;
  return true;
}

MSRPRunBudget* MSRPRunBudget::current() {
  MSRPHeap* heap = MSRPHeap::current();
  return heap == nullptr ? nullptr : &heap->runBudget();
}

bool MSRPChargeWork(uint64_t steps, ns::Error& error) {
  MSRPRunBudget* budget = MSRPRunBudget::current();
  return budget == nullptr || budget->chargeWork(steps, error);
}

bool MSRPAllowString(size_t length, ns::Error& error) {
  if (length > MSRPMaxStringLength) return refuseSize(error);
  return allowCurrent(MSRPValueBytes + length * MSRPUnitBytes, MSRPWorkPerValue + length * MSRPWorkPerUnit, error);
}

bool MSRPAllowStrings(size_t count, size_t units, ns::Error& error) {
  return allowCurrent(count * MSRPValueBytes + units * MSRPUnitBytes,
                      count * MSRPWorkPerValue + units * MSRPWorkPerUnit, error);
}

bool MSRPAllowArray(size_t count, size_t previous, size_t moved, ns::Error& error) {
  if (count > MSRPMaxArrayLength) return refuseSize(error);
  size_t bytes = count > previous ? (count - previous) * MSRPPositionBytes : 0;
  return allowCurrent(bytes, moved * MSRPWorkPerPosition, error);
}

bool MSRPAllowObjects(size_t count, ns::Error& error) {
  return allowCurrent(count * MSRPEntryBytes, count * MSRPWorkPerValue, error);
}

bool MSRPAllowBytes(size_t bytes, ns::Error& error) { return allowCurrent(bytes, 0, error); }

MSRPLiveCharge::MSRPLiveCharge() {
  if (MSRPHeap* heap = MSRPHeap::current()) live_ = heap->liveSize();
}

MSRPLiveCharge::MSRPLiveCharge(const MSRPLiveCharge& other) : live_(other.live_) { set(other.bytes_); }

MSRPLiveCharge& MSRPLiveCharge::operator=(const MSRPLiveCharge& other) {
  if (this != &other) {
    size_t bytes = other.bytes_;
    set(0);
    live_ = other.live_;
    set(bytes);
  }
  return *this;
}

const bool MSRPLiveCharge::runtimeClass_ = rt::registerClassMembers<MSRPLiveCharge>(
    {rt::objectMember("live_", &MSRPLiveCharge::live_)});
