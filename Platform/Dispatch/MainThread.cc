#include "Platform/Dispatch/MainThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dispatch {

namespace {

// Asked for on every queue check, so each thread learns it once (two
// system calls). A forked child's one thread becomes its process's main
// thread: the fork handler says so in the child.
thread_local int mainThreadKnown = -1;  // -1 not asked yet, else 0 or 1

[[maybe_unused]] const int forkHandler = pthread_atfork(nullptr, nullptr, [] { mainThreadKnown = 1; });

}  // namespace

bool isMainThread() {
  // The initial thread of a Linux process has the process id as thread id.
  if (mainThreadKnown < 0) mainThreadKnown = syscall(SYS_gettid) == getpid() ? 1 : 0;
  return mainThreadKnown == 1;
}

}  // namespace dispatch
