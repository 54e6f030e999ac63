// Where records' blocks come from. A decode makes hundreds of small
// records and a message's end frees them all at once, more than the
// allocator keeps at hand for one size, so most of them went its slow way
// (and calloc never takes its quick one). Freed blocks up to 2 KiB are
// kept per thread for the next records made there, 512 KiB at most in all
// threads together.
// Internal to the runtime.
#pragma once

#include <cstddef>

// A block of at least `bytes`, zeroed; NULL when memory runs out.
void* MSRPBTakeRecordBlock(size_t bytes);
// Gives back a block taken for `bytes` (on any thread).
void MSRPBReturnRecordBlock(void* block, size_t bytes);
