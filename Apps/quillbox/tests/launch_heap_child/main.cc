// Prepares the heap as the host does before a launch, then allocates and
// touches some megabytes and prints the page faults that took:
// "faults N", or "not populated" where the kernel cannot populate ahead.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Apps/quillbox/LaunchHeap.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Whether this kernel populates pages ahead at all (Linux 5.14 on).
bool kernelPopulates() {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool populates = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  return populates;
}

}  // namespace

int main() {
  if (!kernelPopulates()) {
    std::printf("not populated\n");
    return 0;
  }
  if (!quillbox::prepareLaunchHeap()) {
    std::printf("prepared nothing\n");
    return 1;
  }
  constexpr size_t kBytes = size_t{6} << 20;  // 1,536 pages
  const long before = minorFaults();
  auto* block = static_cast<char*>(std::malloc(kBytes));
  if (!block) return 1;
  std::memset(block, 1, kBytes);
  // The writes are kept: nothing reads them, and the compiler would drop them.
  asm volatile("" : : "r"(block) : "memory");
  const long faults = minorFaults() - before;
  std::free(block);
  std::printf("faults %ld\n", faults);
  return 0;
}
