#include "Platform/Dispatch/Upkeep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Semaphore.h"

namespace dispatch {
namespace {

// Waits (without the main run loop) until nothing counted runs.
void awaitIdle() {
  while (otherQueuesBusy()) std::this_thread::yield();
}

// While a block of each kind of queue waits or runs, otherQueuesBusy()
// says so only for counted work; upkeep is never awaited.
TEST(UpkeepQueueTest, OnlyCountedWorkMakesTheQueuesBusy) {
  struct Case {
    const char* name;
    bool upkeep;
    bool concurrent;
  };
  for (const Case& c : {Case{"serial", false, false}, Case{"concurrent", false, true},
                        Case{"serial upkeep", true, false}, Case{"concurrent upkeep", true, true}}) {
    SCOPED_TRACE(c.name);
    awaitIdle();
    auto queue = Queue::create(c.name, c.concurrent ? Queue::Kind::Concurrent : Queue::Kind::Serial);
    if (c.upkeep) markAsUpkeep(*queue);
    EXPECT_EQ(isUpkeep(*queue), c.upkeep);
    Semaphore started, release;
    std::atomic<int> ran{0};
    queue->async([&] {
      started.signal();
      release.wait();
      ++ran;
    });
    queue->async([&] { ++ran; });  // waits behind the first on a serial queue
    started.wait();
    EXPECT_EQ(otherQueuesBusy(), !c.upkeep);
    release.signal();
    queue->sync([] {});
    if (c.concurrent) queue->syncBarrier([] {});
    EXPECT_EQ(ran.load(), 2);
  }
  EXPECT_FALSE(isUpkeep(*Queue::main()));
}

// The main thread waiting for the queues to fall idle hears of it when the
// last counted block ends, though an upkeep block still runs.
TEST(UpkeepQueueTest, TheLastCountedBlockWakesTheMainLoopWhileUpkeepRuns) {
  awaitIdle();
  RunLoop::main().drain();
  auto upkeep = Queue::serial("upkeep");
  markAsUpkeep(*upkeep);
  Semaphore upkeepStarted, releaseUpkeep, releaseCounted;
  upkeep->async([&] {
    upkeepStarted.signal();
    releaseUpkeep.wait();
  });
  upkeepStarted.wait();
  auto counted = Queue::serial("counted");
  std::atomic<bool> countedDone{false};
  counted->async([&] {
    releaseCounted.wait();
    countedDone = true;
  });
  ASSERT_TRUE(otherQueuesBusy());
  // Released from a thread that never touches the main queue: only the
  // pool's wake can end the wait.
  Queue::global(Priority::Default)->async([&] { releaseCounted.signal(); });
  bool idle = RunLoop::main().runUntil([] { return !otherQueuesBusy(); }, 60);
  EXPECT_TRUE(idle);
  EXPECT_TRUE(countedDone.load());
  releaseUpkeep.signal();
  upkeep->sync([] {});
}

// A block that waits outside the program (on a transfer) leaves the queues
// idle while it waits, nested waits included, and counts again once it is
// back at work: the main thread waiting for the queues to fall idle hears
// of it as the wait starts. Off a worker the wait changes nothing.
TEST(UpkeepQueueTest, ABlockWaitingOutsideDoesNotCountWhileItWaits) {
  awaitIdle();
  RunLoop::main().drain();
  { OutsideWait onMain; }
  auto queue = Queue::serial("waits outside");
  Semaphore inWait, leaveInner, leftInner, leaveOuter, leftOuter, finish;
  queue->async([&] {
    {
      OutsideWait outer;
      {
        OutsideWait inner;
        inWait.signal();
        leaveInner.wait();
      }
      leftInner.signal();
      leaveOuter.wait();
    }
    leftOuter.signal();
    finish.wait();
  });
  // Not yet looked at by the pool's count until the block is in its wait:
  // the main loop's wait for idle queues ends as it starts.
  EXPECT_TRUE(RunLoop::main().runUntil([] { return !otherQueuesBusy(); }, 60));
  inWait.wait();
  EXPECT_FALSE(otherQueuesBusy());
  EXPECT_TRUE(otherQueuesBusyOrWaitingOutside());
  leaveInner.signal();
  leftInner.wait();
  EXPECT_FALSE(otherQueuesBusy());  // still in the outer wait
  EXPECT_TRUE(otherQueuesBusyOrWaitingOutside());
  leaveOuter.signal();
  leftOuter.wait();
  EXPECT_TRUE(otherQueuesBusy());
  finish.signal();
  queue->sync([] {});
  awaitIdle();
  EXPECT_FALSE(otherQueuesBusy());
  EXPECT_FALSE(otherQueuesBusyOrWaitingOutside());
}

// A block that ends while still inside its wait (the wait's end is in a
// caller that never came back) leaves nothing counted behind.
TEST(UpkeepQueueTest, ABlockEndingInsideAnOutsideWaitLeavesTheQueuesIdle) {
  awaitIdle();
  auto queue = Queue::serial("ends outside");
  Semaphore inWait, finish;
  std::optional<OutsideWait> wait;
  queue->async([&] {
    wait.emplace();
    inWait.signal();
    finish.wait();
  });
  inWait.wait();
  EXPECT_FALSE(otherQueuesBusy());
  EXPECT_TRUE(otherQueuesBusyOrWaitingOutside());
  finish.signal();
  EXPECT_TRUE(RunLoop::main().runUntil([] { return !otherQueuesBusyOrWaitingOutside(); }, 60));
  EXPECT_FALSE(otherQueuesBusy());
  wait.reset();  // on the main thread: does nothing
  EXPECT_FALSE(otherQueuesBusyOrWaitingOutside());
}

}  // namespace
}  // namespace dispatch
