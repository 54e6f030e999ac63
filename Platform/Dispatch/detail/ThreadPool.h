// The worker threads behind every queue but the main one. Threads are made
// when work arrives and none is idle (up to a cap). At exit (Shutdown.h) the
// pool drops work not yet started and joins its threads; while it waits on
// the main thread it keeps pumping the main run loop, so a worker that is
// inside a sync onto the main queue can finish. Whoever submitted dropped
// work hears of it through the task's `abandon`, before the pool waits for
// its workers: a serial queue still counting the dropped block as running
// would keep every later sync onto it waiting for ever.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dispatch::detail {

class ThreadPool {
 public:
  static ThreadPool& shared();

  // A task that is not `counted` (background upkeep) runs as any other but
  // leaves busy() alone. Once the pool has stopped it takes nothing: the
  // answer is false and `task` is left to the caller. A task taken but
  // dropped at exit is not run; its `abandon` is called instead.
  bool submit(std::function<void()>&& task, bool counted = true, std::function<void()> abandon = nullptr);
  // Whether a counted task waits or runs.
  bool busy() const;
  // Whether busy(), or a counted task waits outside (beginOutsideWait).
  bool busyOrWaitingOutside() const;
  // The counted task running on the calling worker stops counting in
  // busy() (it waits on a transfer), and counts again; calls nest. Off a
  // worker, or in an uncounted task, they do nothing.
  void beginOutsideWait();
  void endOutsideWait();

  // Past this many threads, work waits for a free one.
  static constexpr size_t kMaxThreads = 128;

 private:
  ThreadPool();
  void shutdown();
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable exited;
    struct Task {
      std::function<void()> run;
      bool counted = true;
      std::function<void()> abandon;
    };
    std::deque<Task> tasks;
    size_t countedWaiting = 0;
    size_t countedRunning = 0;
    size_t countedOutside = 0;
    std::vector<std::thread> threads;
    size_t idle = 0;
    size_t live = 0;
    bool stopping = false;
  };
  static void work(Shared* shared);

  Shared* shared_;
};

}  // namespace dispatch::detail
