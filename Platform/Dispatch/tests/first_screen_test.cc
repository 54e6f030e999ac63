#include "Platform/Dispatch/FirstScreen.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Dispatch/RunLoop.h"

namespace dispatch {
namespace {

struct Ran {
  std::mutex mutex;
  std::vector<int> order;
  void add(int n) {
    std::lock_guard lock(mutex);
    order.push_back(n);
  }
  std::vector<int> taken() {
    std::lock_guard lock(mutex);
    return order;
  }
};

// The whole life of the hold in one process: held only between the
// program's two calls, never in a program that makes neither.
TEST(FirstScreenTest, AHeldQueueRunsItsBlocksInOrderOnceTheFirstScreenIsUp) {
  Ran ran;
  auto before = Queue::create("before holding", Queue::Kind::Serial);
  holdUntilFirstScreen(before);  // no program said it holds start-up work
  before->async([&] { ran.add(0); });
  before->sync([] {});
  ASSERT_EQ(ran.taken(), std::vector<int>{0});
  // The worker that ran it counts as busy until it is back in the pool.
  ASSERT_TRUE(RunLoop::main().runUntil([] { return !otherQueuesBusy(); }, 30));

  holdStartUpUntilFirstScreen();
  auto held = Queue::create("held", Queue::Kind::Serial);
  holdUntilFirstScreen(held);
  held->async([&] { ran.add(1); });
  held->async([&] { ran.add(2); });
  // Settling before the first screen does not wait for it, and it has not run.
  EXPECT_FALSE(otherQueuesBusy());
  RunLoop::main().drain();
  EXPECT_EQ(ran.taken(), std::vector<int>{0});

  firstScreenShown();
  // What waits for the held work sees all of it done.
  std::optional<std::vector<int>> seenAfter;
  afterHeldWork([&] { seenAfter = ran.taken(); });
  RunLoop::main().runUntil([&] { return seenAfter.has_value(); }, 30);
  EXPECT_EQ(seenAfter, (std::vector<int>{0, 1, 2}));
  held->sync([] {});
  EXPECT_EQ(ran.taken(), (std::vector<int>{0, 1, 2}));

  // Once the screen is up there is nothing left to wait for.
  auto later = Queue::create("after the first screen", Queue::Kind::Serial);
  holdUntilFirstScreen(later);
  firstScreenShown();
  later->async([&] { ran.add(3); });
  later->sync([] {});
  EXPECT_EQ(ran.taken(), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace dispatch
