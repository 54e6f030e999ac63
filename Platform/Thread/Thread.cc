#include "Platform/Thread/Thread.h"

#include <pthread.h>

#include <utility>

#include "Platform/Thread/ThreadName.h"
#include "Platform/Thread/detail/WorkerSignalStack.h"

namespace dispatch {

std::thread startThread(std::function<void()> body, const char* name) {
  return std::thread([body = std::move(body), name] {
    // The stack first: once named, the thread can be found and signalled,
    // and an overflow needs the alternate stack to be recorded.
    detail::WorkerSignalStack signalStack;
    if (name != nullptr) setCurrentThreadName(name);
    body();
  });
}

}  // namespace dispatch
