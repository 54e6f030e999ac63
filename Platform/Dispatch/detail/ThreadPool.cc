#include "Platform/Dispatch/detail/ThreadPool.h"

#include <cstdio>

#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Dispatch/detail/Shutdown.h"

namespace dispatch::detail {

namespace {
// The task running on this thread, when it is a worker's counted task, and
// how deep it is in waits outside (beginOutsideWait).
thread_local bool runningCounted = false;
thread_local int outsideWaits = 0;
}  // namespace

ThreadPool& ThreadPool::shared() {
  static ThreadPool* pool = [] {
    auto* p = new ThreadPool;
    addShutdownStep(ShutdownStage::Workers, [p] { p->shutdown(); });
    return p;
  }();
  return *pool;
}

ThreadPool::ThreadPool() : shared_(new Shared) {}

void ThreadPool::shutdown() {
  std::deque<Shared::Task> dropped;
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  dropped.swap(shared_->tasks);
  shared_->countedWaiting = 0;
  shared_->ready.notify_all();
  // Outside the lock: an abandon may hand its queue's next block to the
  // pool, which now refuses it, or let a sync waiting on a worker go on.
  lock.unlock();
  for (auto& task : dropped) {
    if (task.abandon) task.abandon();
  }
  lock.lock();
  if (!waitPumpingMainLoop(lock, shared_->exited, [&] { return shared_->live == 0; })) {
    // A block that never returns: leave its thread to the process's end
    // rather than hang the exit.
    std::fprintf(stderr, "dispatch: %zu worker thread(s) still busy at exit\n", shared_->live);
    for (auto& t : shared_->threads) t.detach();
    shared_->threads.clear();
    return;
  }
  auto threads = std::move(shared_->threads);
  lock.unlock();
  for (auto& t : threads) t.join();
  dropped.clear();
}

bool ThreadPool::submit(std::function<void()>&& task, bool counted, std::function<void()> abandon) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return false;
  shared_->tasks.push_back({std::move(task), counted, std::move(abandon)});
  if (counted) ++shared_->countedWaiting;
  if (shared_->idle >= shared_->tasks.size() || shared_->threads.size() >= kMaxThreads) {
    shared_->ready.notify_one();
    return true;
  }
  ++shared_->live;
  shared_->threads.push_back(startThread([s = shared_] { work(s); }));
  return true;
}

bool ThreadPool::busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->countedWaiting > 0 || shared_->countedRunning > 0;
}

bool ThreadPool::busyOrWaitingOutside() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->countedWaiting > 0 || shared_->countedRunning > 0 || shared_->countedOutside > 0;
}

void ThreadPool::beginOutsideWait() {
  if (!runningCounted || outsideWaits++ > 0) return;
  std::unique_lock lock(shared_->mutex);
  ++shared_->countedOutside;
  if (--shared_->countedRunning == 0 && shared_->countedWaiting == 0) {
    // The main thread may be waiting for the queues to fall idle.
    lock.unlock();
    RunLoop::main().wake();
  }
}

void ThreadPool::endOutsideWait() {
  if (!runningCounted || outsideWaits == 0 || --outsideWaits > 0) return;
  std::lock_guard lock(shared_->mutex);
  --shared_->countedOutside;
  ++shared_->countedRunning;
}

void ThreadPool::work(Shared* s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    while (s->tasks.empty() && !s->stopping) {
      ++s->idle;
      if (s->idle == s->live) {
        // The last busy worker rests: the main thread may be waiting for
        // the queues to fall idle (RunLoop::runUntil); it hears of it now.
        lock.unlock();
        RunLoop::main().wake();
        lock.lock();
      }
      if (s->tasks.empty() && !s->stopping) s->ready.wait(lock);
      --s->idle;
    }
    if (s->stopping) break;
    auto task = std::move(s->tasks.front());
    s->tasks.pop_front();
    if (task.counted) {
      --s->countedWaiting;
      ++s->countedRunning;
    }
    lock.unlock();
    runningCounted = task.counted;
    task.run();
    task.run = nullptr;  // release captures outside the lock
    lock.lock();
    // A task that left a wait outside unended counts as it did before it.
    if (runningCounted && outsideWaits > 0) {
      --s->countedOutside;
      ++s->countedRunning;
    }
    outsideWaits = 0;
    runningCounted = false;
    if (task.counted && --s->countedRunning == 0 && s->countedWaiting == 0) {
      // The last counted task is done while upkeep may still run: the main
      // thread may be waiting for the queues to fall idle; it hears of it now.
      lock.unlock();
      RunLoop::main().wake();
      lock.lock();
    }
  }
  --s->live;
  s->exited.notify_all();
}

}  // namespace dispatch::detail
