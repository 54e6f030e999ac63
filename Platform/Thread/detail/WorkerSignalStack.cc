/*
 * Asks for the thread's alternate stack and, only if there is none, maps and installs one, which
 * the destructor takes down. sigaltstack acts on the calling thread, so both must run on the same
 * one. A null `mapping_` means there is nothing to undo.
 */
#include "Platform/Thread/detail/WorkerSignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace dispatch::detail {

WorkerSignalStack::WorkerSignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  size_t size = page + kWorkerSignalStackSize;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  // The guard page catches a handler that overruns its stack.
  ::mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  // The usable part starts above the guard page: with 4 KiB pages, 0x41000 bytes are mapped and
  // the stack begins at offset 0x1000.
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kWorkerSignalStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size);
    return;
  }
  mapping_ = mapping;
  mappingSize_ = size;
}

WorkerSignalStack::~WorkerSignalStack() {
  if (mapping_ == nullptr) return;
  stack_t disabled{};
  disabled.ss_flags = SS_DISABLE;
  // Unmapped only once the kernel has given the stack up; it refuses while a handler is running on
  // it.
  if (::sigaltstack(&disabled, nullptr) == 0) ::munmap(mapping_, mappingSize_);
}

}  // namespace dispatch::detail
