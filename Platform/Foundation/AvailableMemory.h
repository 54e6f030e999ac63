// How much memory the process may still take before the system has to
// reclaim it from someone: what a reader sizes its caps by before it holds
// a whole document in memory.
#pragma once

#include <cstdint>
#include <optional>

namespace ns {

// Bytes; nullopt when the system does not tell.
std::optional<uint64_t> availableMemory();

// Hands the memory the process has freed back to the system now. The
// allocator keeps what a thread frees for that thread's later use; after a
// large piece of work whose working set is gone (a backup listed), this
// keeps the process from holding it while other threads carry on.
void returnFreedMemory();

}  // namespace ns
