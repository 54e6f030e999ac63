#include "Libraries/WireMessages/MSRPBRecordBlocks.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

constexpr size_t kGrain = 64;
// Blocks up to 2 KiB are kept: a bundle's record too, as allocating one
// anew makes the allocator first sort every small block freed since (the
// last batch's strings) and slows each allocation after it.
constexpr size_t kSizes = 32;
// What all threads keep together: the records of a batch of a few hundred
// events. Queues run on any of the pool's many threads, so the bound is
// the process's, handed to the threads that keep blocks a chunk at a time
// (one atomic step per chunk, not per block). Kept blocks stay allocated
// as far as the allocator knows, so more would scatter the heap under
// everything else the process allocates (2 MiB made other code's small
// allocations slower).
constexpr size_t kKeptBytes = 512 * 1024;
constexpr size_t kChunk = 64 * 1024;

std::atomic<size_t> unclaimed{kKeptBytes};

// Takes a chunk of the process's bound; false when none is left.
bool claimChunk() {
  size_t left = unclaimed.load(std::memory_order_relaxed);
  while (left >= kChunk) {
    if (unclaimed.compare_exchange_weak(left, left - kChunk, std::memory_order_relaxed)) return true;
  }
  return false;
}

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so a record freed while the thread or the
// process ends (after the closer below has run) still finds it.
struct Kept {
  FreeBlock* heads[kSizes];
  size_t bytes;      // in the lists
  size_t allowance;  // of the process's bound, claimed by this thread
  bool opened;       // the closer is registered
  bool closed;       // the thread is ending: blocks go straight back
};
thread_local Kept kept;

// Made on a thread's first kept block; its end frees what the thread keeps
// and gives its allowance back.
struct Closer {
  Closer() { kept.opened = true; }
  ~Closer() {
    for (FreeBlock*& head : kept.heads) {
      while (head) std::free(std::exchange(head, head->next));
    }
    unclaimed.fetch_add(kept.allowance, std::memory_order_relaxed);
    kept.bytes = 0;
    kept.allowance = 0;
    kept.closed = true;
  }
};
thread_local Closer closer;

// Checkers of memory see each record freed as it is.
bool keeping() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(RUNNING_ON_VALGRIND)
  static const bool underValgrind = RUNNING_ON_VALGRIND != 0;
  return !underValgrind;
#else
  return true;
#endif
}

// The size class of a block, kSizes when it is not kept.
size_t sizeOf(size_t bytes) { return bytes == 0 ? kSizes : (bytes - 1) / kGrain; }

}  // namespace

void* MSRPBTakeRecordBlock(size_t bytes) {
  size_t size = sizeOf(bytes);
  if (size < kSizes) {
    if (FreeBlock* block = kept.heads[size]) {
      kept.heads[size] = block->next;
      kept.bytes -= (size + 1) * kGrain;
      // A thread that stopped keeping as much lets other threads have it.
      if (kept.allowance - kept.bytes > 2 * kChunk) {
        kept.allowance -= kChunk;
        unclaimed.fetch_add(kChunk, std::memory_order_relaxed);
      }
      std::memset(block, 0, bytes);
      return block;
    }
    // Every kept size is taken at its full length, so a block serves any
    // record of its size.
    bytes = (size + 1) * kGrain;
  }
  return std::calloc(1, bytes);
}

void MSRPBReturnRecordBlock(void* block, size_t bytes) {
  size_t size = sizeOf(bytes);
  size_t blockBytes = (size + 1) * kGrain;
  if (!block || size >= kSizes || kept.closed || !keeping()) {
    std::free(block);
    return;
  }
  if (kept.bytes + blockBytes > kept.allowance) {
    if (!claimChunk()) {
      std::free(block);
      return;
    }
    if (!kept.opened) static_cast<void>(&closer);
    kept.allowance += kChunk;
  }
  auto* free = static_cast<FreeBlock*>(block);
  free->next = kept.heads[size];
  kept.heads[size] = free;
  kept.bytes += blockBytes;
}
