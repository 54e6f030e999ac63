#include "Platform/Thread/ThreadName.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <cstdint>
#include <cstring>

namespace dispatch {
namespace {

struct NameCopy {
  std::string name;
  bool current = false;  // false: the kernel is asked at the next read
  int64_t askedAt = 0;   // the coarse clock's milliseconds at that ask
};

thread_local NameCopy copy;

// The coarse clock is read from memory the kernel shares with the process
// (no system call, whatever the machine's clock source), and moves once a
// scheduler tick: a millisecond or a few.
int64_t coarseMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void setCurrentThreadName(const char* name) {
  // The kernel refuses a name longer than 15 bytes outright, which would
  // leave the thread under the program's name: its first 15 say more.
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  ::pthread_setname_np(::pthread_self(), kept);
  // Read back rather than copied: the kernel may still refuse a name.
  copy.current = false;
}

const std::string& currentThreadName() {
  NameCopy& c = copy;
  const int64_t now = coarseMilliseconds();
  if (!c.current || now != c.askedAt) {
    char name[17] = {};
    // A failed ask keeps the name last read (empty before any).
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0) c.name.assign(name);
    c.current = true;
    c.askedAt = now;
  }
  return c.name;
}

}  // namespace dispatch
