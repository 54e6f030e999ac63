/*
 * Checks the dispatch queues: order, exclusion, barriers, labels and specifics, targets,
 * suspension, running in place and lifetime. Blocks record what they see in locals of the test,
 * which are read after a sync, a group wait or a semaphore has shown that the blocks are done. On
 * a serial queue an empty sync serves as this marker, because it runs behind whatever was queued
 * before it.
 */
#include "Platform/Dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Group.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/Error.h"

namespace dispatch {
namespace {

TEST(SerialQueueTest, RunsBlocksInOrderAndNeverTwoAtOnce) {
  auto queue = Queue::serial("test.serial");
  // Left without a lock, since a serial queue must already keep its blocks from touching it
  // together.
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      // Blocks 0, 50, 100 and 150 linger for a moment, which gives a wrongly started neighbour
      // time to overlap.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      running.fetch_sub(1);
    });
  }
  queue->sync([] {});
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueueTest, SyncFromManyThreadsIsMutuallyExclusive) {
  auto queue = Queue::serial("test.serial.sync");
  int counter = 0;  // unguarded on purpose: the queue is the lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) queue->sync([&] { ++counter; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

TEST(ConcurrentQueueTest, RunsBlocksTogetherAndBarrierWaitsForThem) {
  auto queue = Queue::concurrent("test.concurrent");
  constexpr int kBlocks = 4;
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  std::atomic<int> seenByBarrier{-1};
  std::atomic<bool> afterBarrierSawBarrier{false};
  std::atomic<bool> barrierDone{false};
  for (int i = 0; i < kBlocks; ++i) {
    queue->async([&] {
      // Every block waits until all have started: only possible when they
      // run at the same time.
      arrived.fetch_add(1);
      // The limit lets the blocks give up if they do not run together, so the test cannot hang.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived.load() < kBlocks && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      finished.fetch_add(1);
    });
  }
  // Queued behind the four blocks, so it must read a finished count of 4; a lower number would
  // mean it did not wait for them.
  queue->asyncBarrier([&] {
    seenByBarrier = finished.load();
    barrierDone = true;
  });
  queue->async([&] { afterBarrierSawBarrier = barrierDone.load(); });
  // Waits for everything queued so far, including the block after the first barrier, before the
  // results are read.
  queue->syncBarrier([] {});
  EXPECT_EQ(arrived.load(), kBlocks);
  EXPECT_EQ(seenByBarrier.load(), kBlocks);
  EXPECT_TRUE(afterBarrierSawBarrier.load());
}

TEST(QueueTest, CurrentLabelAndSpecificAreThoseOfTheRunningQueue) {
  // The address of key is what identifies the entry; its value plays no part.
  static int key;
  static int value;
  auto outer = Queue::serial("test.outer");
  auto inner = Queue::serial("test.inner");
  outer->setSpecific(&key, &value);
  std::string outerLabel, innerLabel;
  void* outerSpecific = nullptr;
  // Starts non-null, so the null expected later must come from the lookup inside the inner queue.
  void* innerSpecific = &key;
  bool outerCurrentInInner = false;
  outer->sync([&] {
    outerLabel = Queue::currentLabel();
    outerSpecific = Queue::currentSpecific(&key);
    inner->sync([&] {
      innerLabel = Queue::currentLabel();
      innerSpecific = Queue::currentSpecific(&key);
      outerCurrentInInner = outer->isCurrent();
    });
  });
  EXPECT_EQ(outerLabel, "test.outer");
  EXPECT_EQ(outerSpecific, &value);
  EXPECT_EQ(innerLabel, "test.inner");
  EXPECT_EQ(innerSpecific, nullptr);
  // Inside the nested sync the label and specifics are the inner queue's, yet the outer one still
  // counts as current because its block has not returned.
  EXPECT_TRUE(outerCurrentInInner);
  EXPECT_EQ(Queue::currentLabel(), "main-thread");
  EXPECT_EQ(outer->specific(&key), &value);

  std::string asyncLabel;
  Semaphore done;
  outer->async([&] {
    asyncLabel = Queue::currentLabel();
    done.signal();
  });
  ASSERT_TRUE(done.waitFor(5 * kNanosPerSecond));
  EXPECT_EQ(asyncLabel, "test.outer");
}

TEST(QueueTest, SpecificFallsThroughToTheTargetQueue) {
  static int key, other, value, ownValue;
  auto target = Queue::serial("test.target");
  auto worker = Queue::serial("test.worker");
  target->setSpecific(&key, &value);
  target->setSpecific(&other, &value);
  // The worker has its own entry for other but none for key. Looking up other therefore gives
  // ownValue, while key is found on the target and gives value.
  worker->setSpecific(&other, &ownValue);
  worker->setTarget(target);
  void* seenKey = nullptr;
  void* seenOther = nullptr;
  worker->sync([&] {
    seenKey = Queue::currentSpecific(&key);
    seenOther = Queue::currentSpecific(&other);
  });
  EXPECT_EQ(seenKey, &value);
  EXPECT_EQ(seenOther, &ownValue);
  // The worker already targets this queue, so pointing it back would close a loop; the call
  // throws.
  EXPECT_THROW(target->setTarget(worker), ns::Exception);
  // Replaces the earlier target, and the worker now reports the priority of the new one.
  worker->setTarget(Queue::global(Priority::Background));
  EXPECT_EQ(worker->priority(), Priority::Background);
}

TEST(QueueTest, ReentrantSyncThrowsInsteadOfDeadlocking) {
  auto a = Queue::serial("test.reentrant.a");
  auto b = Queue::serial("test.reentrant.b");
  auto c = Queue::concurrent("test.reentrant.c");
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  std::vector<Case> cases = {
      {"sync on itself", [&] { a->sync([&] { a->sync([] {}); }); }},
      {"through another queue", [&] { a->sync([&] { b->sync([&] { a->sync([] {}); }); }); }},
      {"barrier inside its own concurrent block", [&] { c->sync([&] { c->syncBarrier([] {}); }); }},
      {"main queue from the main thread", [&] { Queue::main()->sync([] {}); }},
  };
  // This c is a test case and hides the concurrent queue of the same name. The lambdas above
  // captured the queue, and after the loop c means the queue again.
  for (auto& c : cases) {
    bool threw = false;
    try {
      c.run();
    } catch (const ns::Exception& e) {
      threw = true;
      EXPECT_EQ(e.name(), ns::kInternalInconsistencyException) << c.what;
    }
    EXPECT_TRUE(threw) << c.what;
  }
  // The queues still work after the refusals.
  int ran = 0;
  // One run on the serial queue and one in the nested sync make the 2 expected below.
  a->sync([&] { ++ran; });
  c->sync([&] { c->sync([&] { ++ran; }); });  // nesting plain syncs on a concurrent queue is fine
  EXPECT_EQ(ran, 2);
}

TEST(QueueTest, SuspendHoldsBlocksUntilResumed) {
  auto queue = Queue::serial("test.suspend");
  std::atomic<int> ran{0};
  queue->suspend();
  queue->async([&] { ran++; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), 0);
  queue->resume();
  queue->sync([] {});
  EXPECT_EQ(ran.load(), 1);
  // The one suspend has already been matched, so a further resume is an error.
  EXPECT_THROW(queue->resume(), ns::Exception);
}

TEST(QueueTest, RunIfFreeRunsInPlaceOnlyOnAnIdleSerialQueue) {
  auto queue = Queue::serial("test.in-place");
  std::thread::id ranOn;
  std::string label;
  std::vector<int> order;
  EXPECT_TRUE(queue->runIfFree([&] {
    ranOn = std::this_thread::get_id();
    label = Queue::currentLabel();
    // What is queued meanwhile waits for the block in place, then runs.
    queue->async([&] { order.push_back(2); });
    // The block queued above cannot start before this one returns, so 1 is recorded first although
    // 2 was queued earlier.
    order.push_back(1);
  }));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(label, "test.in-place");
  queue->sync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // Busy (a block running, or waiting behind it), suspended, concurrent or
  // main: refused, and the block not run.
  bool ran = false;
  Semaphore started, release;
  queue->async([&] {
    started.signal();
    release.wait();
  });
  // Makes sure the block is running and not merely queued before the refusal is checked.
  started.wait();
  EXPECT_FALSE(queue->runIfFree([&] { ran = true; }));
  queue->async([] {});
  release.signal();
  // Empties the queue, so that the next refusal is due to the suspension and not to work left
  // over.
  queue->sync([] {});
  queue->suspend();
  EXPECT_FALSE(queue->runIfFree([&] { ran = true; }));
  queue->resume();
  EXPECT_FALSE(Queue::concurrent("test.in-place.concurrent")->runIfFree([&] { ran = true; }));
  EXPECT_FALSE(Queue::main()->runIfFree([&] { ran = true; }));
  EXPECT_FALSE(ran);
  // Within its own block a queue is not free either.
  queue->sync([&] { EXPECT_FALSE(queue->runIfFree([&] { ran = true; })); });
  EXPECT_FALSE(ran);
  // Free again once its blocks are done: the earlier refusals leave nothing behind that would keep
  // it busy.
  EXPECT_TRUE(queue->runIfFree([&] { ran = true; }));
}

TEST(QueueTest, GlobalQueuesAreConcurrentAndDistinctByPriority) {
  EXPECT_EQ(Queue::global(Priority::Background)->kind(), Queue::Kind::Concurrent);
  EXPECT_NE(Queue::global(Priority::High), Queue::global(Priority::Background));
  EXPECT_EQ(Queue::global(), Queue::global(Priority::Default));
  Group group;
  std::atomic<int> ran{0};
  for (auto p : {Priority::High, Priority::Default, Priority::Utility, Priority::Background}) {
    group.async(Queue::global(p), [&] { ran++; });
  }
  // All four blocks add to a local counter, so the group must be empty before it is read.
  EXPECT_TRUE(group.waitFor(5 * kNanosPerSecond));
  EXPECT_EQ(ran.load(), 4);
}

TEST(QueueTest, QueuedBlocksKeepTheirQueueAlive) {
  std::atomic<bool> ran{false};
  Semaphore done;
  {
    auto queue = Queue::serial("test.transient");
    // Keeps the queue busy while the local pointer to it goes out of scope. The second block is
    // then still waiting, and it can run only if the queue outlives that pointer.
    queue->async([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    queue->async([&] {
      ran = true;
      done.signal();
    });
  }
  ASSERT_TRUE(done.waitFor(5 * kNanosPerSecond));
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace dispatch
