/*
 * Checks delayed blocks, timers and cancellable delayed calls, mostly on a virtual clock that
 * starts at 1000 s and stands still until moved. Moving the clock makes work due, but work for the
 * main queue must also be pumped: the fixture's advance() does both, while ns::Clock::advance()
 * and setWallTime() leave the pumping to the test. Blocks on a serial queue are awaited with an
 * empty sync instead. The last test uses real time, so it waits with generous limits.
 */
#include "Platform/Dispatch/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Dispatch/DelayedPerform.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Dispatch/tests/VirtualClockFixture.h"

namespace dispatch {
namespace {

using AfterTest = VirtualClockTest;

TEST_F(AfterTest, FiresInDueOrderOnlyWhenTheClockMoves) {
  std::vector<std::string> fired;
  auto main = Queue::main();
  // Submitted out of due order on purpose; the two blocks due at 2 s show that equal deadlines
  // keep the order they were submitted in.
  main->afterSeconds(3, [&] { fired.push_back("3s"); });
  main->after(1 * kNanosPerSecond, [&] { fired.push_back("1s"); });
  main->after(2 * kNanosPerSecond, [&] { fired.push_back("2s-a"); });
  main->after(2 * kNanosPerSecond, [&] { fired.push_back("2s-b"); });
  // after() counts in nanoseconds, unlike afterSeconds(), so this one is due almost at once.
  main->after(500, [&] { fired.push_back("500ns"); });

  RunLoop::main().drain();
  EXPECT_TRUE(fired.empty()) << "nothing may fire before the clock moves";
  advance(1.5);
  EXPECT_EQ(fired, (std::vector<std::string>{"500ns", "1s"}));
  advance(10);
  EXPECT_EQ(fired, (std::vector<std::string>{"500ns", "1s", "2s-a", "2s-b", "3s"}));
}

TEST_F(AfterTest, AdvancingTheClockRunsChainedDeadlinesEachAtItsOwnTime) {
  // Each step schedules the next, as chained animations do; a wall deadline
  // falls in between.
  std::vector<double> firedAt;
  double start = ns::Clock::now().timeIntervalSinceReferenceDate();
  std::function<void()> step = [&] {
    firedAt.push_back(ns::Clock::now().timeIntervalSinceReferenceDate() - start);
    // The block passes itself on by reference, so `step` must outlive the chain. Seven links end
    // at 0.21 s, well inside the 0.5 s advanced below.
    if (firedAt.size() < 7) Queue::main()->afterSeconds(0.03, step);
  };
  Queue::main()->afterSeconds(0.03, step);
  bool wallFired = false;
  // Falls between the third step at 0.09 s and the fourth at 0.12 s, so the two kinds of deadline
  // have to be interleaved.
  Queue::main()->afterWallTime(ns::Date(start + 0.1), [&] { wallFired = true; });

  // The loop must stop at each deadline on the way. A single jump to 0.5 s would make the first
  // step read 0.5 instead of 0.03 and put the second at 0.53, past the end.
  RunLoop::main().advanceClock(0.5);
  ASSERT_EQ(firedAt.size(), 7u);
  for (size_t i = 0; i < firedAt.size(); ++i) EXPECT_NEAR(firedAt[i], 0.03 * double(i + 1), 1e-6) << i;
  EXPECT_TRUE(wallFired);
  EXPECT_NEAR(ns::Clock::now().timeIntervalSinceReferenceDate() - start, 0.5, 1e-6);
}

TEST_F(AfterTest, BackgroundQueueBlocksFireWhenDue) {
  auto queue = Queue::serial("test.after");
  std::vector<int> fired;
  queue->after(2 * kNanosPerSecond, [&] { fired.push_back(2); });
  queue->after(1 * kNanosPerSecond, [&] { fired.push_back(1); });
  ns::Clock::advance(0.5);
  queue->sync([] {});
  EXPECT_TRUE(fired.empty());
  // Both blocks fall due in one move, yet the one due at 1 s has to run first although it was
  // submitted second.
  ns::Clock::advance(5);
  queue->sync([] {});
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}

TEST_F(AfterTest, WallTimeBlockFollowsTheWallClock) {
  std::vector<std::string> fired;
  Queue::main()->afterWallTime(ns::Date(1100), [&] { fired.push_back("wall"); });
  advance(50);
  EXPECT_TRUE(fired.empty());
  // The user moves the device's clock past the date without uptime moving.
  ns::Clock::setWallTime(ns::Date(1200));
  // Setting the wall time only makes the block due; it runs when the main loop is pumped.
  RunLoop::main().drain();
  EXPECT_EQ(fired, (std::vector<std::string>{"wall"}));
}

using TimerTest = VirtualClockTest;

TEST_F(TimerTest, OneShotFiresOnceWithItsUserInfo) {
  int fires = 0;
  std::string info;
  auto timer = Timer::scheduled(
      2, false,
      [&](Timer& t) {
        ++fires;
        info = t.userInfo().stringValue();
      },
      ns::Value("payload"));
  advance(1.9);
  EXPECT_EQ(fires, 0);
  advance(0.1);
  EXPECT_EQ(fires, 1);
  EXPECT_EQ(info, "payload");
  // A timer that does not repeat is invalid once it has fired, without a call to invalidate().
  EXPECT_FALSE(timer->isValid());
  advance(10);
  EXPECT_EQ(fires, 1);
}

TEST_F(TimerTest, RepeatingFiresEachIntervalAndSkipsMissedTimes) {
  std::vector<double> at;
  auto timer = Timer::scheduled(1, true, [&](Timer&) { at.push_back(ns::Clock::now().timeIntervalSinceReferenceDate()); });
  advance(1);
  advance(1);
  EXPECT_EQ(at, (std::vector<double>{1001, 1002}));
  // A big jump fires once, then keeps to the schedule from there.
  advance(5.5);
  ASSERT_EQ(at.size(), 3u);
  // The jump goes from 1002 to 1007.5, past the fire times 1003 to 1007, and makes one call for
  // all five. The next date stays on the whole-second grid at 1008 rather than moving to 1008.5,
  // so the half second below is enough to reach it.
  EXPECT_DOUBLE_EQ(timer->fireDate().timeIntervalSinceReferenceDate(), 1008);
  advance(0.5);
  EXPECT_EQ(at.size(), 4u);
  timer->invalidate();
  advance(5);
  EXPECT_EQ(at.size(), 4u);
}

TEST_F(TimerTest, InvalidateFromItsOwnHandlerStopsIt) {
  int fires = 0;
  auto timer = Timer::scheduled(1, true, [&](Timer& t) {
    // The handler ends its own timer during the second call, so the three remaining advances find
    // nothing to fire.
    if (++fires == 2) t.invalidate();
  });
  for (int i = 0; i < 5; ++i) advance(1);
  EXPECT_EQ(fires, 2);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(TimerTest, TimersOfDifferentDatesFireInDueOrder) {
  std::vector<int> order;
  auto late = Timer::scheduled(3, false, [&](Timer&) { order.push_back(3); });
  auto early = Timer::scheduled(1, false, [&](Timer&) { order.push_back(1); });
  auto middle = Timer::create(ns::Clock::now().addingTimeInterval(2), 0, false, [&](Timer&) { order.push_back(2); });
  // Unlike scheduled(), create() leaves the timer off the loop until this call.
  middle->schedule();
  advance(5);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerTest, SetFireDateMovesTheNextFiring) {
  int fires = 0;
  auto timer = Timer::scheduled(10, false, [&](Timer&) { ++fires; });
  // Brings the firing forward from 10 s to 1 s; the timer is already scheduled and needs no second
  // schedule().
  timer->setFireDate(ns::Clock::now().addingTimeInterval(1));
  advance(1);
  EXPECT_EQ(fires, 1);
}

TEST_F(TimerTest, UnscheduledTimerDoesNotFireButCanBeFiredByHand) {
  int fires = 0;
  auto timer = Timer::create(ns::Clock::now().addingTimeInterval(1), 0, false, [&](Timer&) { ++fires; });
  advance(5);
  EXPECT_EQ(fires, 0);
  // Runs the handler at once on this thread, with no pump, and uses up the timer as a firing by
  // the clock would.
  timer->fire();
  EXPECT_EQ(fires, 1);
  EXPECT_FALSE(timer->isValid());
}

using DelayedPerformTest = VirtualClockTest;

TEST_F(DelayedPerformTest, CancelRemovesOnlyMatchingRequests) {
  int target1 = 0, target2 = 0, arg = 0;
  std::vector<std::string> ran;
  performAfterDelay(&target1, "save", nullptr, 1, [&] { ran.push_back("t1.save"); });
  performAfterDelay(&target1, "save", &arg, 1, [&] { ran.push_back("t1.save(arg)"); });
  performAfterDelay(&target1, "reload", nullptr, 1, [&] { ran.push_back("t1.reload"); });
  performAfterDelay(&target2, "save", nullptr, 1, [&] { ran.push_back("t2.save"); });

  // A request matches on target, name and argument together. The null argument is a value to
  // match, not a wildcard, so the "save" made with &arg stays.
  cancelPreviousPerformRequests(&target1, "save", nullptr);
  advance(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"t1.save(arg)", "t1.reload", "t2.save"}));

  ran.clear();
  performAfterDelay(&target1, "save", nullptr, 1, [&] { ran.push_back("t1.save"); });
  performAfterDelay(&target1, "reload", nullptr, 2, [&] { ran.push_back("t1.reload"); });
  performAfterDelay(&target2, "save", nullptr, 1, [&] { ran.push_back("t2.save"); });
  // With the target alone, its requests go whatever their name, including the "reload" due a
  // second later; the other target's "save" is untouched.
  cancelPreviousPerformRequests(&target1);
  advance(3);
  EXPECT_EQ(ran, (std::vector<std::string>{"t2.save"}));
}

TEST_F(DelayedPerformTest, CancelAfterFallingDueButBeforeThePumpStillCancels) {
  int target = 0;
  bool ran = false;
  performAfterDelay(&target, "tick", nullptr, 1, [&] { ran = true; });
  ns::Clock::advance(1);  // due, queued on the loop, not yet run
  // The clock has already handed the call over to the loop, so cancelling must also reach work
  // waiting there, not just pending deadlines.
  cancelPreviousPerformRequests(&target);
  RunLoop::main().drain();
  EXPECT_FALSE(ran);
}

TEST_F(TimerTest, RunUntilDateWaitsForAnotherThreadToMoveTheClock) {
  bool fired = false;
  // `fired` can be a plain bool: the handler runs here, inside the loop, and the other thread
  // touches nothing but the clock.
  auto timer = Timer::scheduled(3, false, [&](Timer&) { fired = true; });
  std::thread mover([] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ns::Clock::advance(1);
    }
  });
  RunLoop::main().runUntilDate(ns::Clock::now().addingTimeInterval(5));
  mover.join();
  EXPECT_TRUE(fired);
  EXPECT_GE(ns::Clock::now().timeIntervalSinceReferenceDate(), 1005);
}

TEST(RealTimeTimerTest, AfterFiresOnTheRealClock) {
  // Guards against a virtual clock left on by an earlier test, under which the waits below would
  // not see time pass.
  ASSERT_FALSE(ns::Clock::isVirtual());
  Semaphore done;
  auto start = ns::Clock::uptimeNanos();
  Queue::global()->after(20 * kNanosPerMillisecond, [&] { done.signal(); });
  // Blocking the main thread is fine here because the block runs on a global queue. The timer
  // further down needs the main loop, so that wait pumps it instead.
  ASSERT_TRUE(done.waitFor(5 * kNanosPerSecond));
  // `start` is read before the block is submitted, so the elapsed time cannot be under the 20 ms
  // delay. No upper bound is checked, since a busy machine may run the block late.
  EXPECT_GE(ns::Clock::uptimeNanos() - start, uint64_t(20 * kNanosPerMillisecond));

  bool fired = false;
  auto timer = Timer::scheduled(0.02, false, [&](Timer&) { fired = true; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired; }, 60));
}

}  // namespace
}  // namespace dispatch
