// The crash allocator's mapping and the crash context's gates: guard pages
// and the locked read-only region as the kernel sees them, heap fallbacks
// with their log lines, concurrent allocation, and the crashed-once gate.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Images/DVCRHostInfo.h"

namespace dvcr_testing {
namespace {

// The permissions /proc/self/maps gives the page holding `address` ("rw-p").
std::string permissionsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char permissions[5] = {};
    // The width in %4s keeps the fifth byte of `permissions` for the terminator. `end` is the
    // first address past the mapping: in a line for 1000-2000 the address 1fff matches and 2000
    // does not.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3 && at >= start && at < end) {
      return permissions;
    }
  }
  return "unmapped";
}

// The helpers read through `allocator_`, which is null until buildContext() and again after
// takeDownContext(), so a test has to build the context before it uses them.
class CrashContextAllocatorTest : public CrashContextTest {
 protected:
  uint8_t* writableStart() const { return reinterpret_cast<uint8_t*>(allocator_->writableRegion.start); }
  uint8_t* readOnlyStart() const { return reinterpret_cast<uint8_t*>(allocator_->readOnlyRegion.start); }
  // Tells a region's block from a heap block, which decides whether std::free may have it. The
  // range starts at the buffer itself, so guard pages count as inside.
  bool inMapping(const void* p) const {
    auto* byte = static_cast<const uint8_t*>(p);
    auto* buffer = static_cast<const uint8_t*>(allocator_->buffer);
    return byte >= buffer && byte < buffer + DVCRAllocatorMappingSize(allocator_);
  }
};

TEST_F(CrashContextAllocatorTest, GuardPagesHaveNoAccessAndTheReadOnlyRegionIsLockedByProtection) {
  buildContext();
  const size_t page = DVCRHostGetPageSize();
  auto* buffer = static_cast<uint8_t*>(allocator_->buffer);
  // The order in memory is guard page, writable region, guard page, read-only region, guard page.
  // With 4096-byte pages the writable region starts at buffer + 4096.
  EXPECT_EQ(writableStart(), buffer + page);
  EXPECT_EQ(allocator_->writableRegion.size % page, 0u);
  EXPECT_GT(allocator_->writableRegion.size, kDVCRContextWritableSize);
  EXPECT_EQ(readOnlyStart(), writableStart() + allocator_->writableRegion.size + page);
  // Because the allocator's record lies in the read-only region, locking that region freezes the
  // record's own fields too, the region cursors among them.
  EXPECT_EQ(static_cast<void*>(allocator_), static_cast<void*>(readOnlyStart())) << "the record heads its region";

  const uint8_t* guards[] = {buffer, readOnlyStart() - page, readOnlyStart() + allocator_->readOnlyRegion.size};
  for (const uint8_t* guard : guards) EXPECT_EQ(permissionsAt(guard), "---p");
  EXPECT_EQ(permissionsAt(readOnlyStart()), "rw-p");

  ASSERT_TRUE(DVCRAllocatorProtect(allocator_));
  for (const uint8_t* guard : guards) EXPECT_EQ(permissionsAt(guard), "---p");
  EXPECT_EQ(permissionsAt(readOnlyStart()), "r--p");
  // The last byte is looked up as well as the first: a protection that stopped some pages short
  // would show here.
  EXPECT_EQ(permissionsAt(readOnlyStart() + allocator_->readOnlyRegion.size - 1), "r--p");
  EXPECT_EQ(permissionsAt(writableStart()), "rw-p");
  EXPECT_EQ(permissionsAt(readOnlyStart() - page - 1), "rw-p") << "the writable region's last byte";

  EXPECT_TRUE(DVCRAllocatorProtect(allocator_)) << "a second call finds it locked";
  EXPECT_NE(sdkLog().find("Write protection already enabled"), std::string::npos);
  // Address 16 passes a plain null check, yet the call has to answer false and not fault on it.
  EXPECT_FALSE(DVCRAllocatorProtect(reinterpret_cast<DVCRAllocator*>(16)));
}

TEST_F(CrashContextAllocatorTest, AWriteIntoTheLockedRegionEndsTheProcessWithSIGSEGV) {
  // The threadsafe style starts the test binary anew for the child, where a bare fork would copy a
  // process that may have other threads. The child runs this test from its top, so it builds and
  // locks a context of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  buildContext();
  ASSERT_TRUE(DVCRAllocatorProtect(allocator_));
  // The exit with 0 is reached only when the write goes through, and an exit code does not satisfy
  // KilledBySignal.
  EXPECT_EXIT(
      {
        const_cast<DVCRReadOnlyContext*>(readonly_)->debuggerAttached = true;
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(CrashContextAllocatorTest, AllocationsItCannotServeComeFromTheHeapAndAreLogged) {
  buildContext();
  // One byte more than the whole region, so it cannot fit wherever the cursor stands.
  void* tooBig = DVCRAllocatorSafeAllocate(allocator_, allocator_->writableRegion.size + 1, kDVCRAllocatorWritable);
  ASSERT_NE(tooBig, nullptr);
  EXPECT_FALSE(inMapping(tooBig));
  std::free(tooBig);
  // The prefix and the message are matched apart, which leaves open what the log puts between the
  // colon and the bracket.
  EXPECT_NE(sdkLog().find("WARN  [DVCRAllocatorSafeAllocateFromRegion:"), std::string::npos);
  EXPECT_NE(sdkLog().find("] Unable to allocate sufficient memory, falling back to malloc"), std::string::npos);

  void* fits = DVCRAllocatorSafeAllocate(allocator_, 100, kDVCRAllocatorReadOnly);
  EXPECT_TRUE(inMapping(fits));
  EXPECT_EQ(DVCRAllocatorSafeAllocate(allocator_, 100, 2), nullptr) << "no third region";

  ASSERT_TRUE(DVCRAllocatorProtect(allocator_));
  // The writable type falls back as well, although its region still takes writes: its cursor sits
  // in the locked record and can no longer be moved.
  for (uint32_t type : {kDVCRAllocatorReadOnly, kDVCRAllocatorWritable}) {
    void* late = DVCRAllocatorSafeAllocate(allocator_, 100, type);
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(inMapping(late));
    std::free(late);
  }
  EXPECT_NE(sdkLog().find("] Allocator already protected, falling back to malloc"), std::string::npos);

  // Null is passed as the argument only. The context is still in place, so sdk.log receives the
  // line checked below.
  void* noAllocator = DVCRAllocatorSafeAllocate(nullptr, 8, kDVCRAllocatorWritable);
  EXPECT_NE(noAllocator, nullptr);
  std::free(noAllocator);
  EXPECT_NE(sdkLog().find("] Allocator invalid, falling back to malloc"), std::string::npos);
}

TEST_F(CrashContextAllocatorTest, ABlockThatWouldRunPastItsRegionsEndComesFromTheHeap) {
  buildContext();
  DVCRAllocatorRegion& region = allocator_->writableRegion;
  const uint64_t end = region.start + region.size;
  // The sizes are unsigned, so the subtraction of 32 below needs more than 32 bytes free or it
  // would wrap. With 1000 bytes free the filler takes 968.
  ASSERT_GT(end - region.cursor.load(), 64u);
  // Leave 32 bytes.
  void* filler = DVCRAllocatorSafeAllocate(allocator_, end - region.cursor.load() - 32, kDVCRAllocatorWritable);
  ASSERT_TRUE(inMapping(filler));
  ASSERT_EQ(end - region.cursor.load(), 32u);

  // It starts inside the region and ends past it: not a byte of it there.
  void* across = DVCRAllocatorSafeAllocate(allocator_, 33, kDVCRAllocatorWritable);
  ASSERT_NE(across, nullptr);
  ASSERT_FALSE(inMapping(across));  // else not the heap's to free
  std::free(across);
  // A refused block must not use up the 32 bytes that are left, or the exact fit below would go to
  // the heap.
  EXPECT_EQ(end - region.cursor.load(), 32u) << "the cursor stays";

  void* last = DVCRAllocatorSafeAllocate(allocator_, 32, kDVCRAllocatorWritable);
  EXPECT_EQ(reinterpret_cast<uint64_t>(last), end - 32) << "an exact fit is served from the region";
  // The cursor now equals the end, so even one byte finds no room.
  void* none = DVCRAllocatorSafeAllocate(allocator_, 1, kDVCRAllocatorWritable);
  ASSERT_FALSE(inMapping(none));
  std::free(none);
}

TEST_F(CrashContextAllocatorTest, ThreadsAllocatingAtOnceGetDisjointAlignedBlocks) {
  buildContext();
  std::mutex mutex;
  std::vector<std::pair<uintptr_t, size_t>> blocks;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::pair<uintptr_t, size_t>> mine;
      for (size_t i = 0; i < 300; ++i) {
        // Sizes run from 1 to 45 and differ between threads: for t = 0 they go 1, 8, 15 and so on,
        // and i = 7 gives 1 + 49 % 45 = 5.
        size_t size = 1 + (i * 7 + t) % 45;  // odd sizes: each must still leave the next block aligned
        mine.emplace_back(
            reinterpret_cast<uintptr_t>(DVCRAllocatorSafeAllocate(allocator_, size, kDVCRAllocatorWritable)), size);
      }
      // Each thread gathers its blocks in `mine` and locks only to hand them over. A lock around
      // the allocations would put them in turn and hide a race on the cursor.
      std::lock_guard<std::mutex> lock(mutex);
      blocks.insert(blocks.end(), mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  // Once sorted by address, comparing neighbours is enough to show that no two blocks overlap. The
  // same address given out twice fails too, as no size is 0.
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The region has to hold all 2400 blocks; one that came from the heap fails here.
    EXPECT_TRUE(inMapping(reinterpret_cast<void*>(blocks[i].first)));
    EXPECT_EQ(blocks[i].first % kDVCRAllocatorAlignment, 0u);
    if (i > 0) {
      EXPECT_GE(blocks[i].first, blocks[i - 1].first + blocks[i - 1].second);
    }
  }
}

TEST_F(CrashContextAllocatorTest, TheCrashGateOpensOnceAndNothingIsReadyBeforeSetUp) {
  EXPECT_FALSE(DVCRContextIsReady());
  EXPECT_FALSE(DVCRContextMarkCrashed());
  EXPECT_FALSE(DVCRContextMarkCrashed()) << "without a context the gate has no effect";

  // The callback runs when both halves are already reachable through dvcrContext but `initialized`
  // is still false. A mark made then must leave `crashOccurred` unset, or no thread below could
  // pass.
  buildContext([](DVCRReadOnlyContext*) {
    EXPECT_FALSE(DVCRContextIsReady()) << "built, not yet initialised";
    EXPECT_FALSE(DVCRContextMarkCrashed());
  });
  EXPECT_FALSE(writable_->crashOccurred);
  ASSERT_TRUE(DVCRContextIsReady());

  std::atomic<int> passed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The threads spin until all have been started, so that they reach the gate as close
      // together as possible.
      while (!go) {
      }
      // False means that no crash was marked before this call, so the caller may go on; later
      // callers get true.
      if (!DVCRContextMarkCrashed()) ++passed;
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(passed, 1) << "exactly one crashing thread records";
  EXPECT_TRUE(DVCRContextMarkCrashed());
}

TEST_F(CrashContextAllocatorTest, TheCrashedMarkerIsCreated) {
  DVCRCreateCrashedMarkerFile();  // no context: nothing, no crash
  buildContext();
  // The marker's path comes from the context, where buildContext() put it; it lies beside the
  // report folder, not in it.
  DVCRCreateCrashedMarkerFile();
  EXPECT_EQ(::access(path("previously-crashed").c_str(), F_OK), 0);
  EXPECT_NE(sdkLog().find("] Created the crashed marker file"), std::string::npos);
}

}  // namespace
}  // namespace dvcr_testing
