// The count of live values: each thread counts in a slot of its own, so the
// exact count must still see values that move between threads, threads
// that end with values alive and values freed after a thread's slot closed,
// and the live-byte cap must be decided by the exact count near the cap,
// however far the rough count is off.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "Libraries/Measurement/EventEditing/MSRPLiveValueCount.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

namespace {

MSRPValueList numbers(long count) {
  MSRPValueList values;
  for (long i = 0; i < count; ++i) values.push_back(MSRPMake<MSRPNumberValue>(static_cast<double>(i)));
  return values;
}

TEST(MSRPLiveValueCountTest, ValuesMovingBetweenThreadsAreCountedExactly) {
  const long start = MSRPRuntimeValue::liveCount();

  // Made on a thread that ends while they live: more than a slot keeps
  // before it flushes.
  MSRPValueList made;
  std::thread([&] { made = numbers(1000); }).join();
  EXPECT_EQ(MSRPRuntimeValue::liveCount(), start + 1000);

  // 600 freed on a thread that is still alive when counted.
  MSRPValueList handed(made.end() - 600, made.end());
  made.resize(400);
  std::latch freed(1);
  std::latch counted(1);
  std::thread freer([&] {
    handed.clear();
    freed.count_down();
    counted.wait();
  });
  freed.wait();
  EXPECT_EQ(MSRPRuntimeValue::liveCount(), start + 400);
  counted.count_down();
  freer.join();
  EXPECT_EQ(MSRPRuntimeValue::liveCount(), start + 400);

  // The rest freed on another thread, and one value freed by that thread's
  // own storage as it ends, after its slot has closed: `kept` is made
  // before the thread's first value, so it is destroyed after the slot.
  std::thread([&] {
    thread_local MSRPValueRef kept;
    kept = MSRPMake<MSRPNumberValue>(1);
    made.clear();
  }).join();
  EXPECT_EQ(MSRPRuntimeValue::liveCount(), start);
}

TEST(MSRPLiveValueCountTest, TheCapIsDecidedByTheExactCountNearIt) {
  // Two threads hold values the rough count has not heard of yet, so it is
  // below the exact count whatever this thread's slot has not flushed.
  constexpr long kUnflushed = MSRPLiveValueCount::kFlushValues - 1;
  std::latch made(2);
  std::latch checked(1);
  auto holder = [&] {
    MSRPValueList values = numbers(kUnflushed);
    made.count_down();
    checked.wait();
  };
  std::thread first(holder);
  std::thread second(holder);
  made.wait();
  MSRPLiveValueCount::Estimate rough = MSRPLiveValueCount::estimate();
  EXPECT_LT(rough.values, MSRPRuntimeValue::liveCount());
  EXPECT_GE(rough.most(), MSRPRuntimeValue::liveCount());

  // Far from the cap the rough count answers; at it, the exact one does.
  MSRPLiveSize size;
  EXPECT_TRUE(size.allows(MSRPLiveByteCap / 2));
  size.add(MSRPLiveByteCap - size.bytes());
  ASSERT_EQ(size.bytes(), MSRPLiveByteCap);
  EXPECT_TRUE(size.allows(0));
  EXPECT_FALSE(size.allows(1));
  size.remove(MSRPValueBytes);
  EXPECT_TRUE(size.allows(MSRPValueBytes));
  EXPECT_FALSE(size.allows(MSRPValueBytes + 1));
  EXPECT_FALSE(size.allows(MSRPLiveByteCap));

  checked.count_down();
  first.join();
  second.join();
}

}  // namespace
