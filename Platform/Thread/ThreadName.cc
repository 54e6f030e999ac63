#include "Platform/Thread/ThreadName.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <cstring>

namespace dispatch {
namespace {

struct NameCopy {
  std::string name;
  bool current = false;  // false: the kernel is asked at the next read
  timespec askedAt{};    // the coarse clock at that ask
};

thread_local NameCopy copy;

// The coarse clock is read from memory the kernel shares with the process
// (no system call, whatever the machine's clock source), and moves once a
// scheduler tick: a millisecond or a few.
timespec coarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now;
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
  const timespec now = coarseNow();
  if (!c.current || now.tv_nsec != c.askedAt.tv_nsec || now.tv_sec != c.askedAt.tv_sec) {
    char name[17] = {};
    // A failed ask keeps the name last read (empty before any).
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0) c.name.assign(name);
    c.current = true;
    c.askedAt = now;
  }
  return c.name;
}

}  // namespace dispatch
