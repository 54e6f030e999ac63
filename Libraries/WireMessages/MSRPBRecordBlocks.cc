#include "Libraries/WireMessages/MSRPBRecordBlocks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

constexpr size_t kGrain = 64;
constexpr size_t kSizes = 8;  // blocks up to 512 bytes are kept
// What one thread keeps: enough for the records of a batch of a few
// hundred events, bounded whatever a thread decodes.
constexpr size_t kKeptBytes = 512 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so a record freed while the thread or the
// process ends (after the closer below has run) still finds it.
struct Kept {
  FreeBlock* heads[kSizes];
  size_t bytes;
  bool opened;  // the closer is registered
  bool closed;  // the thread is ending: blocks go straight back
};
thread_local Kept kept;

// Made on a thread's first kept block; its end frees what the thread keeps.
struct Closer {
  Closer() { kept.opened = true; }
  ~Closer() {
    for (FreeBlock*& head : kept.heads) {
      while (head) std::free(std::exchange(head, head->next));
    }
    kept.bytes = 0;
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
  if (!block || size >= kSizes || kept.closed || kept.bytes + blockBytes > kKeptBytes || !keeping()) {
    std::free(block);
    return;
  }
  if (!kept.opened) static_cast<void>(&closer);
  auto* free = static_cast<FreeBlock*>(block);
  free->next = kept.heads[size];
  kept.heads[size] = free;
  kept.bytes += blockBytes;
}
