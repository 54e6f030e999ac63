// Prepares the heap as the host does before a launch, then allocates and
// touches some megabytes and prints the page faults that took:
// "faults N", or "not populated" where the kernel cannot populate ahead.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Apps/quillbox/LaunchHeap.h"

namespace {

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main() {
  if (!quillbox::prepareLaunchHeap()) {
    std::printf("not populated\n");
    return 0;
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
