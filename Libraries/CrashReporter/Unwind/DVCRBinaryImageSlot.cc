/*
 * Guards each slot of a fixed image table with its own sequence counter. A writer makes the
 * counter odd, stores the fields and makes it even again, while a reader copies the fields between
 * two looks at the counter and drops the copy if it moved. The address search walks the table from
 * the front over such copies. Writers must not overlap, since the counter is raised by a separate
 * load and store.
 */
#include "Libraries/CrashReporter/Unwind/DVCRBinaryImageSlot.h"

#include <atomic>

#include "Libraries/CrashReporter/Unwind/DVCRThreadState.h"

namespace {

DVCRBinaryImageSlot slots[kDVCRBinaryImageSlotCount];

// Every field is read and written atomically (relaxed; the sequence orders
// them), so a reader racing a writer reads torn values at worst, which the
// sequence check then throws away.
uint64_t load(const uint64_t& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
void store(uint64_t& field, uint64_t value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }

// The fence keeps the field stores that follow from showing before the odd sequence, so a reader
// that picks up a new field also sees that the sequence moved.
void beginChange(DVCRBinaryImageSlot* slot) {
  __atomic_store_n(&slot->sequence, load(slot->sequence) + 1, __ATOMIC_RELAXED);
  std::atomic_thread_fence(std::memory_order_release);
}
// The release store makes the new fields visible to a reader that sees the even sequence.
void endChange(DVCRBinaryImageSlot* slot) {
  __atomic_store_n(&slot->sequence, load(slot->sequence) + 1, __ATOMIC_RELEASE);
}

// Leaves out the sequence, because overwriting it with the image's value would break the slot's
// odd and even count.
void storeFields(DVCRBinaryImageSlot* slot, const DVCRBinaryImageSlot& image) {
  store(slot->baseAddress, image.baseAddress);
  store(slot->size, image.size);
  store(slot->ehFrame, image.ehFrame);
  store(slot->unwindInfo, image.unwindInfo);
  store(slot->crashInfo, image.crashInfo);
  store(slot->ehFrameSection, image.ehFrameSection);
  store(slot->ehFrameSectionSize, image.ehFrameSectionSize);
}

}  // namespace

DVCRBinaryImageSlot* DVCRBinaryImageSlots() { return slots; }

bool DVCRBinaryImageSlotCopy(const DVCRBinaryImageSlot& slot, DVCRBinaryImageSlot* copy) {
  const uint64_t before = __atomic_load_n(&slot.sequence, __ATOMIC_ACQUIRE);
  if (before % 2 != 0) return false;
  DVCRBinaryImageSlot read{load(slot.baseAddress),    load(slot.size),           load(slot.ehFrame),
                           load(slot.unwindInfo),     load(slot.crashInfo),      load(slot.ehFrameSection),
                           load(slot.ehFrameSectionSize), before};
  // Keeps the field loads above from drifting past the second look at the sequence. A reader that
  // began at 4 and now finds 6 has met a whole change and drops its copy.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (load(slot.sequence) != before) return false;
  *copy = read;
  return true;
}

void DVCRBinaryImageSlotPublish(DVCRBinaryImageSlot* slot, const DVCRBinaryImageSlot& image) {
  beginChange(slot);
  storeFields(slot, image);
  endChange(slot);
}

void DVCRBinaryImageSlotRetire(DVCRBinaryImageSlot* slot) {
  DVCRBinaryImageSlot retired{};
  // The size stays 0, so even address 1 fails the range test: 1 - 1 = 0 is not below 0.
  retired.baseAddress = kDVCRBinaryImageRetiredBase;
  beginChange(slot);
  storeFields(slot, retired);
  endChange(slot);
}

bool DVCRBinaryImageSafeFindImageForAddress(uint64_t address, DVCRBinaryImageSlot* slot) {
  if (reinterpret_cast<uintptr_t>(slot) < kDVCRMinimumValidAddress || address == 0) return false;
  for (const DVCRBinaryImageSlot& candidate : slots) {
    // No image lies beyond the first free slot (see the header). A slot
    // that changes meanwhile is read again: its writer never waits on us.
    DVCRBinaryImageSlot copy;
    bool copied = false;
    // The tries are bounded because a writer stopped in the middle of a change would leave the
    // sequence odd for good.
    for (int attempt = 0; attempt < 4 && !(copied = DVCRBinaryImageSlotCopy(candidate, &copy)); ++attempt) {
    }
    if (!copied) {
      // Without a steady copy the base alone decides: 0 still ends the search, and another value
      // skips just this slot.
      if (__atomic_load_n(&candidate.baseAddress, __ATOMIC_ACQUIRE) == 0) return false;
      continue;
    }
    if (copy.baseAddress == 0) return false;
    // Subtracting avoids overflow in base plus size. With base 0x1000 and size 0x200, address
    // 0x11FF gives 0x1FF and matches, while 0x1200 gives 0x200 and does not.
    if (address < copy.baseAddress || address - copy.baseAddress >= copy.size) continue;
    *slot = copy;
    return true;
  }
  return false;
}

bool DVCRBinaryImageSafeHasUnwindInfo(const DVCRBinaryImageSlot& slot) {
  return slot.unwindInfo >= kDVCRMinimumValidAddress;
}
