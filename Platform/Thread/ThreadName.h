// The calling thread's name, as crash reports, logs and
// /proc/self/task/<tid>/comm show it, without a system call for each
// reader that asks: records are logged far more often than threads are
// renamed.
#pragma once

#include <string>

namespace dispatch {

// Names the calling thread (the kernel keeps its first 15 bytes); the next
// currentThreadName() on this thread answers the new name.
void setCurrentThreadName(const char* name);

// The calling thread's name. Kept per thread and asked of the kernel again
// once the coarse clock (read without a system call) has moved on since
// the last time, at most once a tick of it (a millisecond or a few): a
// rename through setCurrentThreadName is answered at once, one made
// another way (by a library's own code, or through /proc) once that clock
// has moved. Valid until the thread's next call.
const std::string& currentThreadName();

}  // namespace dispatch
