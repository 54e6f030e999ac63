#include "Apps/quillbox/LaunchHeap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace quillbox {
namespace {

// About what a launch over a large store allocates before its first screen
// and a search after it; a process that needs less holds a few MB more.
constexpr size_t kLaunchHeapBytes = size_t{8} << 20;
// Where glibc's adaptive mmap threshold ends on a 64-bit machine, and the
// trim threshold it sets beside it: blocks up to 32 MB come from the heap
// and are used again rather than mapped and faulted in afresh each time.
constexpr int kMmapThreshold = 32 << 20;
constexpr int kTrimThreshold = 64 << 20;
constexpr int kArenas = 2;

}  // namespace

bool prepareLaunchHeap() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_ARENA_MAX, kArenas);
  // Aligned to a page, as populating asks.
  void* block = std::aligned_alloc(static_cast<size_t>(sysconf(_SC_PAGESIZE)), kLaunchHeapBytes);
  const bool populated = block && madvise(block, kLaunchHeapBytes, MADV_POPULATE_WRITE) == 0;
  // Freed into the heap's top, under the trim threshold: it stays mapped.
  std::free(block);
  return populated;
}

}  // namespace quillbox
