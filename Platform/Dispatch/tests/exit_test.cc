// How the dispatch layer ends with the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Dispatch/detail/ThreadPool.h"

namespace dispatch {
namespace {

TEST(ExitTest, ExitWhileAWorkerWaitsOnTheMainQueueFinishesCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Semaphore inside;
        auto queue = Queue::serial("test.exit");
        queue->async([&] {
          inside.signal();
          // The main thread never pumps again; the exit must still end.
          Queue::main()->sync([] {});
        });
        queue->async([] { std::abort(); });  // queued behind: dropped at exit
        inside.wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A function-local static first used by a worker is destroyed before the
// layer's own end at exit; shutdown() before returning lets the worker
// finish while it still exists.
struct Tables {
  std::vector<int> values = std::vector<int>(1000, 1);
  ~Tables() { values.clear(); }
};
Tables& sharedTables() {
  static Tables tables;
  return tables;
}

TEST(ExitTest, ShutdownBeforeExitLetsRunningBlocksFinishAndDropsTheRest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Semaphore inside;
        std::atomic<bool> finished{false};
        auto queue = Queue::serial("test.shutdown");
        queue->async([&] {
          sharedTables();
          inside.signal();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (sharedTables().values.size() != 1000) std::abort();
          finished = true;
        });
        queue->async([] { std::abort(); });  // queued behind: dropped
        inside.wait();
        shutdown();
        if (!finished) std::abort();
        queue->async([] { std::abort(); });  // after the end: queues nothing
        shutdown();                          // a second call does nothing
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The end given a bound says whether every worker finished within it: yes
// once the blocks run have returned, no while one never returns (the bound
// then none at all, so nothing waits on the machine's speed).
TEST(ExitTest, AnEndWithinABoundSaysWhetherEveryWorkerFinished) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        Semaphore ran;
        Queue::serial("test.finishing")->async([&] { ran.signal(); });
        ran.wait();
        std::exit(shutdown(600) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        alarm(120);
        Semaphore inside;
        Semaphore never;
        Queue::serial("test.stuck")->async([&] {
          inside.signal();
          never.wait();
        });
        inside.wait();
        std::_Exit(shutdown(0) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Code running during exit may still sync onto a queue whose work the end
// dropped; it must run rather than wait for a block that never will.
// (alarm only ends a child that hangs; passing never waits for it.)
TEST(ExitTest, ASyncAfterTheEndRunsOnAQueueWhoseBlockWasRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        auto queue = Queue::serial("test.refused");
        shutdown();
        queue->async([] { std::abort(); });  // after the end: queues nothing
        bool ran = false;
        queue->sync([&] { ran = true; });
        queue->sync([&] {});  // and the queue stays usable
        std::exit(ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExitTest, AWorkerSyncingOntoAQueueWhoseWaitingBlockWasDroppedFinishesBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        // Every worker the pool may make is busy, so the next block waits in
        // the pool, not yet started, when the end comes.
        auto busy = Queue::concurrent("test.busy");
        auto queue = Queue::serial("test.dropped");
        Semaphore inside;
        std::atomic<bool> synced{false};
        for (size_t i = 0; i < detail::ThreadPool::kMaxThreads; ++i) {
          busy->async([&, first = i == 0] {
            inside.signal();
            Queue::main()->sync([] {});  // answered once the end pumps the main loop
            if (first) queue->sync([&] { synced = true; });
          });
        }
        for (size_t i = 0; i < detail::ThreadPool::kMaxThreads; ++i) inside.wait();
        queue->async([] { std::abort(); });  // waits for a worker: dropped
        shutdown();
        std::exit(synced ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A static the program makes after the layer's first use is destroyed
// before the layer's end at exit. A block queued for the main loop may reach
// it, so while that end waits for a worker it runs only what the worker
// waits for.
std::atomic<bool> lateStaticGone{false};
struct LateStatic {
  ~LateStatic() { lateStaticGone = true; }
};
void useLateStatic() {
  static LateStatic late;
  if (lateStaticGone) std::_Exit(3);  // reached after it was destroyed
}

std::atomic<bool> workerAnswered{false};

TEST(ExitTest, TheEndAfterStaticsRunsOnlyTheMainQueueBlocksAWorkerWaitsFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        // Registered before the layer's first use, so run after its end:
        // the worker must have had its answer by then.
        std::atexit([] {
          if (!workerAnswered) std::_Exit(4);
        });
        Semaphore inside;
        Queue::serial("test.late")->async([&] {
          inside.signal();
          Queue::main()->sync([] {});  // answered by the end's pumping
          workerAnswered = true;
        });
        inside.wait();
        useLateStatic();  // made after the layer's first use
        Queue::main()->async(useLateStatic);  // never pumped before the end
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dispatch
