/*
 * Finds the compact encoding for a program counter and unwinds one frame by it. Init checks the
 * header and fills the context. The lookup then narrows in two steps: to an index range, which it
 * stores in the context, and to one function within the page that range names. The second step
 * relies on the stored range, so it must follow the first for the same pc. The encoding's mode
 * finally selects the frame-pointer, DWARF or frameless unwinder, which gets the caller's
 * registers.
 */
#include "Libraries/CrashReporter/Unwind/DVCRCompactUnwind.h"

#include <cstring>

#include "Libraries/CrashReporter/Unwind/DVCRDwarfRecords.h"
#include "Libraries/CrashReporter/Unwind/DVCRDwarfUnwind.h"
#include "Libraries/CrashReporter/Unwind/DVCRUnwind.h"
#include "Libraries/CrashReporter/Unwind/DVCRUnwindSupport.h"

namespace {

constexpr uint32_t kRegularPageKind = 2;
constexpr uint32_t kCompressedPageKind = 3;
constexpr uint32_t kIndexEntrySize = 12;

// Copied raw from the table, so its fields must keep the table's order and add up to
// kIndexEntrySize.
struct IndexEntry {
  uint32_t functionOffset;
  uint32_t secondLevelPageOffset;
  uint32_t lsdaOffset;
};

// Both offsets count from the start of the page, and both counts are of 4-byte items.
struct CompressedPageHeader {
  uint32_t kind;
  uint16_t entryOffset;
  uint16_t entryCount;
  uint16_t encodingsOffset;
  uint16_t encodingsCount;
};

// Goes through memcpy because a table address need not be aligned for T. The read is direct, so
// the address must be mapped.
template <class T>
T readAt(uintptr_t address) {
  T value;
  memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}

// An entry packs two values: 0x02000140 is function offset 0x140 with encoding index 2.
uint32_t entryFunctionOffset(uint32_t entry) { return entry & 0x00FFFFFF; }
uint32_t entryEncodingIndex(uint32_t entry) { return entry >> 24; }

}  // namespace

bool DVCRCompactUnwindInit(DVCRCompactUnwindContext* context, uintptr_t unwindInfo, const DVCRDwarfSection& ehFrame,
                           uintptr_t loadAddress) {
  if (reinterpret_cast<uintptr_t>(context) < kDVCRMinimumValidAddress) {
    DVCRSDKLogWarn("Error: invalid context passed to compact unwind init\n");
    return false;
  }
  if (unwindInfo < kDVCRMinimumValidAddress) {
    DVCRSDKLogWarn("Error: invalid unwind info passed to compact unwind init\n");
    return false;
  }
  if (loadAddress < kDVCRMinimumValidAddress) {
    DVCRSDKLogWarn("Error: invalid load address passed to compact unwind init\n");
    return false;
  }
  *context = DVCRCompactUnwindContext{};
  if (!DVCRUnwindReadMemory(unwindInfo, &context->header, sizeof context->header)) {
    DVCRSDKLogWarn("Error: could not read memory contents of unwindInfo\n");
    return false;
  }
  if (context->header.version != 1) {
    DVCRSDKLogWarn("Error: bad unwind_info structure version (%d != %d)\n",
                    static_cast<int>(context->header.version), 1);
    return false;
  }
  // Set only once the header has proved readable and of version 1, so an init that fails on either
  // leaves these fields zero.
  context->unwindInfo = unwindInfo;
  context->ehFrame = ehFrame;
  context->loadAddress = loadAddress;
  return true;
}

bool DVCRCompactUnwindLookupFirstLevel(DVCRCompactUnwindContext* context, uint64_t pc) {
  // The last entry is a sentinel that only closes the range before it, so a usable index has at
  // least two. The check on pc keeps the subtraction below from wrapping.
  if (context->header.indexCount < 2 || pc < context->loadAddress) return false;
  const uint64_t offset = pc - context->loadAddress;
  const uintptr_t index = context->unwindInfo + context->header.indexOffset;
  for (uint32_t i = 0; i + 1 < context->header.indexCount; ++i) {
    const IndexEntry entry = readAt<IndexEntry>(index + uint64_t{i} * kIndexEntrySize);
    const IndexEntry next = readAt<IndexEntry>(index + uint64_t{i + 1} * kIndexEntrySize);
    // Ranges include their start but not their end. With entries at 0, 0x1000 and 0x3000, offset
    // 0x1000 belongs to the second range, and 0x3000 to none.
    if (entry.functionOffset <= offset && offset < next.functionOffset) {
      // The next entry's offset is kept because it bounds the last function of the page, which has
      // no following entry there.
      context->firstLevel = {entry.functionOffset, entry.secondLevelPageOffset, entry.lsdaOffset,
                             next.functionOffset};
      DVCRSDKLogDebug("Found first level (second => %u)\n", entry.secondLevelPageOffset);
      return true;
    }
  }
  DVCRSDKLogWarn("Unable to find pc in first level\n");
  return false;
}

uint32_t DVCRCompactUnwindGetTargetAddress(const DVCRCompactUnwindContext* context, uint64_t pc) {
  const uint64_t base = context->loadAddress + context->firstLevel.functionOffset;
  // Not reached after a successful first-level lookup of the same pc, whose range starts at or
  // below it.
  if (base > pc) {
    DVCRSDKLogWarn("Error: PC is invalid\n");
    return 0;
  }
  // After a first-level match the difference is smaller than the gap between two 32-bit offsets,
  // so the cast loses nothing.
  return static_cast<uint32_t>(pc - base);
}

bool DVCRCompactUnwindBinarySearch(uintptr_t entries, uint32_t count, uint32_t target, uint32_t* index) {
  // Establishes what the loop relies on: entry 0 is at or below the target.
  if (count == 0 || entryFunctionOffset(readAt<uint32_t>(entries)) > target) return false;
  uint32_t low = 0, high = count;
  // The entry at low is at or below the target, and the one at high is above it or past the end,
  // provided the entries are sorted. For offsets 0, 0x40 and 0x90 and target 0x50, low and high go
  // from 0 and 3 to 1 and 3, then 1 and 2, giving index 1.
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (entryFunctionOffset(readAt<uint32_t>(entries + uint64_t{middle} * 4)) <= target)
      low = middle;
    else
      high = middle;
  }
  *index = low;
  return true;
}

bool DVCRCompactUnwindLookupSecondLevelCompressed(const DVCRCompactUnwindContext* context, uint64_t pc,
                                                  uintptr_t page, DVCRCompactUnwindEntry* entry) {
  const CompressedPageHeader header = readAt<CompressedPageHeader>(page);
  const uintptr_t entries = page + header.entryOffset;
  uint32_t index;
  if (!DVCRCompactUnwindBinarySearch(entries, header.entryCount, DVCRCompactUnwindGetTargetAddress(context, pc),
                                     &index)) {
    DVCRSDKLogInfo("Unable to find PC in second level\n");
    return false;
  }
  const uint32_t found = readAt<uint32_t>(entries + uint64_t{index} * 4);
  // Entry offsets in a compressed page count from the first-level function's start, not from the
  // load address.
  const uint64_t base = context->loadAddress + context->firstLevel.functionOffset;
  entry->functionStart = base + entryFunctionOffset(found);
  // A function ends where the next one starts. For the page's last entry that is the start of the
  // next first-level range.
  entry->functionEnd = index + 1 < header.entryCount
                           ? base + entryFunctionOffset(readAt<uint32_t>(entries + uint64_t{index + 1} * 4))
                           : context->loadAddress + context->firstLevel.nextFunctionOffset;
  // Catches a table whose entries are out of order, where the search can land on the wrong
  // function.
  if (pc < entry->functionStart || pc >= entry->functionEnd) {
    DVCRSDKLogWarn("PC does not match computed function range\n");
    return false;
  }
  const uint32_t encodingIndex = entryEncodingIndex(found);
  const uint32_t commonCount = context->header.commonEncodingsCount;
  // With 3 common encodings, index 2 reads the common table, while index 5 reads item 2 of the
  // page's own, which must then hold at least 3. Testing this first also keeps the subtraction
  // from wrapping.
  if (encodingIndex >= commonCount) {
    // The page's own encodings follow the common ones; an index past them
    // is a damaged table.
    if (encodingIndex - commonCount >= header.encodingsCount) {
      DVCRSDKLogWarn("Error: encoding index %u out of range\n", encodingIndex);
      return false;
    }
    entry->encoding = readAt<uint32_t>(page + header.encodingsOffset + uint64_t{encodingIndex - commonCount} * 4);
  } else {
    entry->encoding =
        readAt<uint32_t>(context->unwindInfo + context->header.commonEncodingsOffset + uint64_t{encodingIndex} * 4);
  }
  // Stops here so that a function without unwind data is not passed on as an encoding with an
  // invalid mode.
  if (entry->encoding == 0) {
    DVCRSDKLogInfo("Entry has has no unwind info\n");
    return false;
  }
  return true;
}

bool DVCRCompactUnwindLookupSecondLevelRegular(const DVCRCompactUnwindContext*, uint64_t, uintptr_t,
                                               DVCRCompactUnwindEntry*) {
  DVCRSDKLogWarn("Encountered a regular second-level page\n");
  return false;
}

bool DVCRCompactUnwindLookupSecondLevel(const DVCRCompactUnwindContext* context, uint64_t pc,
                                        DVCRCompactUnwindEntry* entry) {
  const uintptr_t page = context->unwindInfo + context->firstLevel.secondLevelPageOffset;
  // The kind is the first 32-bit word of the page, so it can be read before the layout of the rest
  // is known.
  switch (readAt<uint32_t>(page)) {
    case kCompressedPageKind:
      DVCRSDKLogInfo("Found a second level compressed header\n");
      return DVCRCompactUnwindLookupSecondLevelCompressed(context, pc, page, entry);
    case kRegularPageKind:
      DVCRSDKLogInfo("Found a second level regular header\n");
      return DVCRCompactUnwindLookupSecondLevelRegular(context, pc, page, entry);
    default:
      DVCRSDKLogError("Unrecognized header kind - unable to continue\n");
      return false;
  }
}

// The entry is cleared first, then filled as the lookup goes. After a false return it may hold
// function bounds without a usable encoding, so read it only on success.
bool DVCRCompactUnwindLookup(DVCRCompactUnwindContext* context, uint64_t pc, DVCRCompactUnwindEntry* entry) {
  *entry = DVCRCompactUnwindEntry{};
  if (!DVCRCompactUnwindLookupFirstLevel(context, pc)) return false;
  if (!DVCRCompactUnwindLookupSecondLevel(context, pc, entry)) {
    DVCRSDKLogInfo("Second-level PC lookup failed\n");
    return false;
  }
  return true;
}

bool DVCRCompactUnwindDwarfFrame(DVCRCompactUnwindContext* context, uint32_t fdeOffset, DVCRThreadState* registers) {
  DVCRSDKLogInfo("Trying to read dwarf data with offset %lx\n", fdeOffset);
  DVCRDwarfCFIRecord record;
  // A start below the minimum address means there is no section to parse, and the offset is then
  // not tried.
  if (context->ehFrame.start < kDVCRMinimumValidAddress ||
      !DVCRDwarfParseFDEAtOffset(&record, context->ehFrame, fdeOffset)) {
    DVCRSDKLogError("Unable to init FDE\n");
    return false;
  }
  if (!DVCRDwarfUnwindComputeRegisters(record, registers)) {
    DVCRSDKLogError("Failed to compute DWARF registers\n");
    return false;
  }
  return true;
}

bool DVCRCompactUnwindComputeRegisters(DVCRCompactUnwindContext* context, const DVCRCompactUnwindEntry& entry,
                                       DVCRThreadState* registers) {
  // For 0x03000120 the mask leaves 0x03000000, the DWARF mode, and the low 24 bits give FDE offset
  // 0x120.
  switch (entry.encoding & kDVCRCompactUnwindModeMask) {
    case kDVCRCompactUnwindModeFrame: return DVCRUnwindWithFramePointer(registers, false);
    case kDVCRCompactUnwindModeDwarf:
      return DVCRCompactUnwindDwarfFrame(context, entry.encoding & kDVCRCompactUnwindDwarfOffsetMask, registers);
    case kDVCRCompactUnwindModeFrameless: return DVCRUnwindWithStackReturnAddress(registers);
    default:
      DVCRSDKLogWarn("Invalid encoding 0x%x\n", entry.encoding);
      return false;
  }
}

bool DVCRCompactUnwindLookupAndCompute(DVCRCompactUnwindContext* context, DVCRThreadState* registers) {
  // Taken before the unwinders get the same registers, so the lookup and its log line concern the
  // frame being left.
  const uint64_t pc = DVCRThreadContextGetPC(registers);
  if (pc < context->loadAddress) return false;
  DVCRCompactUnwindEntry entry;
  if (!DVCRCompactUnwindLookup(context, pc, &entry)) {
    DVCRSDKLogInfo("Unable to lookup compact unwind for pc %p\n", reinterpret_cast<void*>(pc));
    return false;
  }
  if (!DVCRCompactUnwindComputeRegisters(context, entry, registers)) {
    DVCRSDKLogError("Failed to compute registers\n");
    return false;
  }
  return true;
}
