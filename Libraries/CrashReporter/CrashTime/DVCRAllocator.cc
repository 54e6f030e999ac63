/*
 * Builds the two-region mapping, hands out blocks from it and finally locks half of it. The
 * allocator's own record is constructed at the start of the read-only region, so both cursors live
 * in memory that the lock makes unwritable. Hence the order: create, allocate, then protect. After
 * a successful lock DVCRAllocatorSafeAllocate serves both types from the heap, and
 * DVCRAllocatorSafeAllocateFromRegion must not be called directly on these regions, since moving a
 * cursor would fault.
 */
#include "Libraries/CrashReporter/CrashTime/DVCRAllocator.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/Images/DVCRHostInfo.h"

namespace {

constexpr size_t kAllocatorRecordSize = 64;

// Rejects null and small offsets from null, as when a field of a null structure is passed. It does
// not show that the address is mapped.
bool isPlausibleAddress(const void* address) { return reinterpret_cast<uintptr_t>(address) >= 4096; }

// The mask works because the alignment is a power of two: 1 and 16 give 16, 17 gives 32, and 0
// stays 0.
size_t roundedUp(size_t size) { return (size + kDVCRAllocatorAlignment - 1) & ~(kDVCRAllocatorAlignment - 1); }

// One page more than the whole pages requested, so the region is larger than the request even on
// an exact multiple: with 4096-byte pages, 4095 gives 4096 and 4096 gives 8192.
size_t writableRegionSize(size_t requested, size_t page) { return page * (requested / page + 1); }
size_t readOnlyRegionSize(size_t requested, size_t page) {
  return page * ((requested + kAllocatorRecordSize) / page + 1);
}

void setRegion(DVCRAllocatorRegion* region, uint8_t* start, size_t size, uint8_t* cursor) {
  region->size = size;
  region->start = reinterpret_cast<uint64_t>(start);
  region->cursor = reinterpret_cast<uint64_t>(cursor);
}

// mprotect needs a page-aligned start. The callers have one because mmap returns an aligned
// address and both region sizes are whole pages.
bool guard(uint8_t* page, size_t pageSize) { return ::mprotect(page, pageSize, PROT_NONE) == 0; }

}  // namespace

DVCRAllocator* DVCRAllocatorCreate(size_t writableSize, size_t readOnlySize) {
  const size_t page = DVCRHostGetPageSize();
  const size_t writable = writableRegionSize(writableSize, page);
  const size_t readOnly = readOnlyRegionSize(readOnlySize, page);
  // With 4096-byte pages, requests of 10000 and 1000 give regions of 12288 and 4096 bytes and a
  // total of 28672. The writable region then starts at 4096, the middle guard at 16384, the
  // read-only region at 20480 and the last guard at 24576.
  const size_t total = writable + readOnly + 3 * page;
  void* mapping = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
  if (mapping == MAP_FAILED) {
    DVCRSDKLogError("Mapping failed %s\n", strerror(errno));
    return nullptr;
  }
  uint8_t* buffer = static_cast<uint8_t*>(mapping);
  uint8_t* writableStart = buffer + page;
  uint8_t* readOnlyStart = buffer + 2 * page + writable;
  DVCRSDKLogInfo("Mapping: %p %p %p, total: %zu K\n", buffer, writableStart, readOnlyStart,
                 static_cast<unsigned>(total / 1024));

  // The first guard that fails ends the chain, and its errno is logged before munmap can change
  // it.
  const char* failure = nullptr;
  if (!guard(buffer, page)) {
    failure = "First";
    DVCRSDKLogError("First guard protection failed %s\n", strerror(errno));
  } else if (!guard(writableStart + writable, page)) {
    failure = "Middle";
    DVCRSDKLogError("Middle guard protection failed %s\n", strerror(errno));
  } else if (!guard(readOnlyStart + readOnly, page)) {
    failure = "Last";
    DVCRSDKLogError("Last guard protection failed %s\n", strerror(errno));
  }
  if (failure != nullptr) {
    ::munmap(mapping, total);
    return nullptr;
  }

  // The record is the read-only region's first block.
  auto* allocator = new (readOnlyStart) DVCRAllocator();
  allocator->buffer = buffer;
  setRegion(&allocator->writableRegion, writableStart, writable, writableStart);
  setRegion(&allocator->readOnlyRegion, readOnlyStart, readOnly, readOnlyStart + kAllocatorRecordSize);
  DVCRSDKLogDebug("Allocator successfully created %p\n", allocator);
  return allocator;
}

size_t DVCRAllocatorMappingSize(const DVCRAllocator* allocator) {
  return allocator->writableRegion.size + allocator->readOnlyRegion.size + 3 * DVCRHostGetPageSize();
}

void* DVCRAllocatorSafeAllocateFromRegion(DVCRAllocatorRegion* region, size_t size) {
  // Rounded so that a structure or atomic placed after an odd-sized string
  // stays aligned (the regions start on page boundaries).
  const uint64_t rounded = roundedUp(size);
  uint64_t cursor = region->cursor.load();
  // A failed exchange reloads `cursor` with the value another thread stored, so the room check
  // runs again on fresh numbers before the next try.
  do {
    // The first test keeps `size - rounded` from wrapping below zero. In a 4096-byte region with
    // 4080 used, a request for 16 still fits, while 17 rounds to 32 and goes to the heap.
    if (rounded > region->size || cursor - region->start > region->size - rounded) {
      DVCRSDKLogWarn("Unable to allocate sufficient memory, falling back to malloc\n");
      // calloc matches the zeroed pages of the mapping, so callers get zeroed memory either way.
      // Asking for at least one byte means null stands for failure here.
      void* memory = std::calloc(1, size == 0 ? 1 : size);
      if (memory == nullptr) DVCRSDKLogWarn("Unable to malloc in DVCRAllocatorSafeAllocateFromRegion\n");
      return memory;
    }
  } while (!region->cursor.compare_exchange_weak(cursor, cursor + rounded));
  return reinterpret_cast<void*>(cursor);
}

void* DVCRAllocatorSafeAllocate(DVCRAllocator* allocator, size_t size, uint32_t type) {
  if (type != kDVCRAllocatorReadOnly && type != kDVCRAllocatorWritable) return nullptr;
  bool fallBack = true;
  // The address test has to come first, because the next branch reads through the pointer.
  if (!isPlausibleAddress(allocator)) {
    DVCRSDKLogWarn("Allocator invalid, falling back to malloc\n");
  } else if (allocator->protectionEnabled) {
    DVCRSDKLogWarn("Allocator already protected, falling back to malloc\n");
  } else {
    fallBack = false;
  }
  if (fallBack) {
    void* memory = std::calloc(1, size == 0 ? 1 : size);
    if (memory == nullptr) DVCRSDKLogWarn("Unable to malloc in DVCRAllocatorSafeAllocate\n");
    return memory;
  }
  DVCRAllocatorRegion* region =
      type == kDVCRAllocatorWritable ? &allocator->writableRegion : &allocator->readOnlyRegion;
  return DVCRAllocatorSafeAllocateFromRegion(region, size);
}

bool DVCRAllocatorProtect(DVCRAllocator* allocator) {
  if (!isPlausibleAddress(allocator)) {
    DVCRSDKLogError("Invalid allocator\n");
    return false;
  }
  if (allocator->protectionEnabled) {
    DVCRSDKLogWarn("Write protection already enabled\n");
    return true;
  }
  // Set before locking: the record lives in the region being locked.
  allocator->protectionEnabled = true;
  void* start = reinterpret_cast<void*>(allocator->readOnlyRegion.start);
  // The start and size are page-aligned, as mprotect requires. The range includes the allocator
  // record, which stays readable.
  if (::mprotect(start, allocator->readOnlyRegion.size, PROT_READ) == 0) return true;
  allocator->protectionEnabled = false;  // still writable: a later call may try again
  return false;
}
