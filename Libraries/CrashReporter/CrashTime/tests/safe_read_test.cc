// Safe reads: unmapped memory gives false instead of a fault, by both the
// kernel route and the pipe route, and strings are only accepted with a NUL
// inside the allowed length.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/DVCRSafeRead.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"

namespace dvcr_testing {
namespace {

using ReadFunction = bool (*)(const void*, void*, size_t);

class SafeReadTest : public ::testing::TestWithParam<ReadFunction> {
 protected:
  // Two pages: the first readable, the second without access.
  void SetUp() override {
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base_, MAP_FAILED);
    ASSERT_EQ(::mprotect(base_ + page_, page_, PROT_NONE), 0);
  }
  void TearDown() override { ::munmap(base_, 2 * page_); }

  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_P(SafeReadTest, ReadsMappedMemoryAndRefusesTheRest) {
  ReadFunction read = GetParam();
  std::string big(3 * 4096 + 17, 'a');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string copy(big.size(), '\0');
  EXPECT_TRUE(read(big.data(), copy.data(), big.size()));
  EXPECT_EQ(copy, big);

  char out[16];
  EXPECT_FALSE(read(base_ + page_, out, 1)) << "no access";
  EXPECT_FALSE(read(base_ + page_ - 4, out, 8)) << "runs into the page without access";
  EXPECT_FALSE(read(reinterpret_cast<void*>(4095), out, 1)) << "below 4,096";
  EXPECT_FALSE(read(reinterpret_cast<void*>(8), out, 1));
  EXPECT_FALSE(read(big.data(), nullptr, 1));
  EXPECT_TRUE(read(big.data(), out, 0));
}

// The cache route, emptied before each read.
bool readThroughFreshCache(const void* source, void* destination, size_t length) {
  static DVCRSafeReadCache cache;
  DVCRSafeReadCacheReset(&cache);
  return DVCRSafeReadCacheRead(&cache, source, destination, length);
}

INSTANTIATE_TEST_SUITE_P(Routes, SafeReadTest,
                         ::testing::Values(&DVCRReadMemory, &DVCRReadMemoryThroughPipe, &readThroughFreshCache),
                         [](const auto& info) {
                           return info.param == &DVCRReadMemory              ? "Kernel"
                                  : info.param == &DVCRReadMemoryThroughPipe ? "Pipe"
                                                                             : "Cache";
                         });

class SafeReadCacheTest : public SafeReadTest {
 protected:
  DVCRSafeReadCache cache_;
};

// Later reads in a block already copied cost no system call; copying ahead
// stops short of a page without access instead of failing the read; and
// memory changed after it was copied still reads as copied (the cache is
// for one walk over memory that holds still).
TEST_F(SafeReadCacheTest, CopiesABlockOnceAndAnswersFromTheCopy) {
  DVCRSafeReadCache cache;
  DVCRSafeReadCacheReset(&cache);
  EXPECT_EQ(cache.pid, ::getpid());
  memset(base_, 'r', page_);
  memcpy(base_ + page_ - 8, "lastword", 8);
  char out[16] = {};
  ASSERT_TRUE(DVCRSafeReadCacheRead(&cache, base_ + page_ - 8, out, 8));
  EXPECT_EQ(std::string(out, 8), "lastword");
  EXPECT_EQ(cache.blockReads, 1u);
  base_[0] = 'w';
  ASSERT_TRUE(DVCRSafeReadCacheRead(&cache, base_, out, 4));
  EXPECT_EQ(std::string(out, 4), "rrrr") << "answered from the copy";
  EXPECT_EQ(cache.blockReads, 1u);

  EXPECT_FALSE(DVCRSafeReadCacheRead(&cache, base_ + page_ - 4, out, 8)) << "runs into the page without access";
  EXPECT_FALSE(DVCRSafeReadCacheRead(&cache, base_ + page_, out, 1));
  DVCRSafeReadCacheReset(&cache);
  ASSERT_TRUE(DVCRSafeReadCacheRead(&cache, base_, out, 4));
  EXPECT_EQ(std::string(out, 4), "wrrr") << "a reset cache copies again";
}

// Many blocks in turn: more than the cache holds, read twice over, each
// byte as it is in memory.
TEST_F(SafeReadCacheTest, ReadsMoreBlocksThanItHolds) {
  std::vector<unsigned char> memory((DVCRSafeReadCache::kBlocks * 3 + 1) * DVCRSafeReadCache::kBlockSize);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<unsigned char>(i * 7 + i / 4096);
  DVCRSafeReadCache cache;
  DVCRSafeReadCacheReset(&cache);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t at = 5; at + 24 <= memory.size(); at += 1000) {
      unsigned char out[24];
      ASSERT_TRUE(DVCRSafeReadCacheRead(&cache, memory.data() + at, out, sizeof out)) << at;
      ASSERT_EQ(memcmp(out, memory.data() + at, sizeof out), 0) << at;
    }
  }
}

// A walk upwards, block after block (a stack), has the next block copied
// with the one it needs; a jump (a table's search) copies one block alone,
// which leaves the other blocks cached.
TEST_F(SafeReadCacheTest, CopiesAheadOnlyForAWalkUpwards) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  alignas(4096) static unsigned char memory[24 * kBlock];
  DVCRSafeReadCache cache;
  DVCRSafeReadCacheReset(&cache);
  struct Step {
    size_t block;
    uint32_t readsAfter;  // system calls made so far
  };
  const Step steps[] = {
      {0, 1}, {1, 2}, {2, 2},  // the walk: block 1 brings block 2
      {3, 3}, {4, 3},          // and on
      {12, 4},                 // a jump: alone
      {6, 5},                  // another jump, backwards
      {7, 6}, {8, 6},          // a walk again
      {20, 7}, {16, 8}, {18, 9}, {17, 10},  // a search closing in: one block each
  };
  for (const Step& step : steps) {
    unsigned char out[8];
    ASSERT_TRUE(DVCRSafeReadCacheRead(&cache, memory + step.block * kBlock + 16, out, sizeof out));
    EXPECT_EQ(cache.blockReads, step.readsAfter) << "block " << step.block;
  }
}

// A reset cache holds nothing of what its memory held before, stack
// leftovers or an earlier walk: its ages start again (none is taken for
// an empty slot's) and its next read is no step of the walk before.
TEST_F(SafeReadCacheTest, AResetCacheKeepsNothingOfWhatItsMemoryHeld) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  alignas(4096) static unsigned char memory[8 * kBlock];
  struct Case {
    const char* before;
    void (*fill)(DVCRSafeReadCache* cache);
  } cases[] = {
      {"bytes of all ones", [](DVCRSafeReadCache* cache) { memset(cache, 0xff, sizeof *cache); }},
      {"a read of the block below",
       [](DVCRSafeReadCache* cache) {
         unsigned char out[8];
         DVCRSafeReadCacheReset(cache);
         DVCRSafeReadCacheRead(cache, memory, out, sizeof out);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    c.fill(&cache_);
    DVCRSafeReadCacheReset(&cache_);
    // Block 1 alone, block 5 alone, block 1 from the copy, block 2 alone.
    for (size_t block : {1, 5, 1, 2}) {
      unsigned char out[8];
      ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, memory + block * kBlock + 16, out, sizeof out));
    }
    EXPECT_EQ(cache_.blockReads, 3u);
  }
}

// Right after a reset, a read of the lowest block one may read (at 4,096)
// is no step of a walk either: it copies that block alone.
TEST_F(SafeReadCacheTest, AFirstReadOfTheLowestBlockCopiesItAlone) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  void* low = ::mmap(reinterpret_cast<void*>(kBlock), 3 * kBlock, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (low != reinterpret_cast<void*>(kBlock)) {
    if (low != MAP_FAILED) ::munmap(low, 3 * kBlock);
    GTEST_SKIP() << "the lowest pages cannot be mapped here";
  }
  DVCRSafeReadCacheReset(&cache_);
  unsigned char out[8];
  ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, static_cast<unsigned char*>(low) + 16, out, sizeof out));
  EXPECT_EQ(cache_.blockReads, 1u);
  // The next block is a walk's step: copied then, with the one after it.
  ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, static_cast<unsigned char*>(low) + kBlock + 16, out, sizeof out));
  EXPECT_EQ(cache_.blockReads, 2u);
  ::munmap(low, 3 * kBlock);
}

// A prefetch copies the blocks of its range not cached yet in one system
// call, at most kPrefetchBlocks of them, and each byte reads back as it is
// in memory.
TEST_F(SafeReadCacheTest, PrefetchCopiesTheMissingBlocksOfItsRangeInOneCall) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  constexpr size_t kMost = DVCRSafeReadCache::kPrefetchBlocks;
  alignas(4096) static unsigned char memory[(kMost + 16) * kBlock];
  for (size_t i = 0; i < sizeof memory; ++i) memory[i] = static_cast<unsigned char>(i * 13 + i / kBlock);
  DVCRSafeReadCache cache;
  DVCRSafeReadCacheReset(&cache);
  struct Step {
    const char* name;
    size_t firstBlock, offset, length;  // the range prefetched
    size_t readFrom, readTo;            // then one read in each of these blocks
    uint32_t readsAfter;                // system calls made so far
  };
  const Step steps[] = {
      {"no bytes", 2, 100, 0, 2, 2, 0},
      {"five blocks", 2, 100, 5 * kBlock - 200, 2, 7, 1},
      {"two of them new", 4, 0, 5 * kBlock, 2, 9, 2},
      {"all cached", 2, 0, 7 * kBlock, 2, 9, 2},
      {"longer than a prefetch", 10, 0, (kMost + 4) * kBlock, 10, 10 + kMost, 3},
      {"and past it", 10, 0, 0, 10 + kMost, 11 + kMost, 4},
  };
  for (const Step& step : steps) {
    DVCRSafeReadCachePrefetch(&cache, memory + step.firstBlock * kBlock + step.offset, step.length);
    for (size_t block = step.readFrom; block < step.readTo; ++block) {
      unsigned char out[24];
      const size_t at = block * kBlock + (block * 37) % (kBlock - sizeof out);
      ASSERT_TRUE(DVCRSafeReadCacheRead(&cache, memory + at, out, sizeof out)) << step.name;
      ASSERT_EQ(memcmp(out, memory + at, sizeof out), 0) << step.name << ", block " << block;
    }
    EXPECT_EQ(cache.blockReads, step.readsAfter) << step.name;
  }
}

// A prefetch over a block already cached takes a slot for the new blocks
// only: with one slot left, the blocks read before all stay cached.
TEST_F(SafeReadCacheTest, PrefetchMakesRoomOnlyForTheBlocksNotCachedYet) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  constexpr int kSlots = DVCRSafeReadCache::kBlocks;
  alignas(4096) static unsigned char memory[(3 * kSlots + 8) * kBlock];
  const size_t cached = 3 * kSlots + 2;  // the prefetch's first block, read first
  // Read one by one, downwards and apart: no read copies ahead.
  auto farBlock = [](int i) { return static_cast<size_t>(3 * kSlots - 2 * i); };
  auto read = [&](size_t block) {
    unsigned char out[8];
    return DVCRSafeReadCacheRead(&cache_, memory + block * kBlock + 8, out, sizeof out);
  };
  DVCRSafeReadCacheReset(&cache_);
  ASSERT_TRUE(read(cached));
  for (int i = 1; i < kSlots - 1; ++i) ASSERT_TRUE(read(farBlock(i)));
  ASSERT_EQ(cache_.blockReads, static_cast<uint32_t>(kSlots - 1)) << "one slot left";
  DVCRSafeReadCachePrefetch(&cache_, memory + cached * kBlock, 2 * kBlock);
  const uint32_t full = cache_.blockReads;
  ASSERT_TRUE(read(cached));
  ASSERT_TRUE(read(cached + 1));
  for (int i = 1; i < kSlots - 1; ++i) ASSERT_TRUE(read(farBlock(i)));
  EXPECT_EQ(cache_.blockReads, full);
}

// A range running into a page without access keeps the blocks before it;
// reads of that page still give false.
TEST_F(SafeReadCacheTest, PrefetchKeepsTheReadableBlocksBeforeAPageWithoutAccess) {
  ASSERT_EQ(page_, DVCRSafeReadCache::kBlockSize);
  DVCRSafeReadCache cache;
  DVCRSafeReadCacheReset(&cache);
  memcpy(base_ + 8, "readable", 8);
  DVCRSafeReadCachePrefetch(&cache, base_, 2 * page_);
  EXPECT_EQ(cache.blockReads, 1u);
  char out[8];
  ASSERT_TRUE(DVCRSafeReadCacheRead(&cache, base_ + 8, out, 8));
  EXPECT_EQ(std::string(out, 8), "readable");
  EXPECT_EQ(cache.blockReads, 1u) << "copied by the prefetch";
  EXPECT_FALSE(DVCRSafeReadCacheRead(&cache, base_ + page_, out, 1));
  DVCRSafeReadCacheReset(&cache);
  DVCRSafeReadCachePrefetch(&cache, base_ + page_, page_);
  EXPECT_FALSE(DVCRSafeReadCacheRead(&cache, base_ + page_, out, 1)) << "nothing readable prefetched";
}

// Blocks copied ahead that no read came to are the first to make room:
// blocks read before, and a prefetched block read since, stay cached.
TEST_F(SafeReadCacheTest, BlocksCopiedAheadAndNeverReadGoFirst) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  constexpr int kSlots = DVCRSafeReadCache::kBlocks;
  constexpr int kMost = DVCRSafeReadCache::kPrefetchBlocks;
  constexpr int kRead = kSlots - kMost;  // blocks read one by one
  alignas(4096) static unsigned char memory[(3 * kSlots + kMost + 8) * kBlock];
  // Read one by one, downwards and apart: no read copies ahead.
  auto farBlock = [](int i) { return static_cast<size_t>(3 * kSlots - 2 * i); };
  auto read = [&](size_t block) {
    unsigned char out[8];
    return DVCRSafeReadCacheRead(&cache_, memory + block * kBlock + 8, out, sizeof out);
  };
  struct Order {
    const char* name;
    bool prefetchFirst;
  } orders[] = {{"read, then prefetched", false}, {"prefetched into an empty cache, then read", true}};
  for (const Order& order : orders) {
    DVCRSafeReadCacheReset(&cache_);
    const size_t ahead = 3 * kSlots + 4;  // the prefetched blocks start here
    if (order.prefetchFirst) {
      DVCRSafeReadCachePrefetch(&cache_, memory + ahead * kBlock, kMost * kBlock);
      ASSERT_TRUE(read(ahead));
    }
    for (int i = 1; i <= kRead; ++i) ASSERT_TRUE(read(farBlock(i)));
    if (!order.prefetchFirst) DVCRSafeReadCachePrefetch(&cache_, memory + ahead * kBlock, kMost * kBlock);
    const uint32_t full = cache_.blockReads;
    ASSERT_EQ(full, static_cast<uint32_t>(kRead + 1)) << order.name;
    ASSERT_TRUE(read(1));  // a new block: one must go
    for (int i = 1; i <= kRead; ++i) ASSERT_TRUE(read(farBlock(i)));
    if (order.prefetchFirst) ASSERT_TRUE(read(ahead));
    EXPECT_EQ(cache_.blockReads, full + 1) << order.name;
  }
}

// A prefetch copies the blocks from the one holding its first byte to the
// one holding its last, no more: a read in each of them costs nothing, a
// read just past the range goes on from it as a walk (copying the block
// after it too), and the block before the range is copied alone.
TEST_F(SafeReadCacheTest, PrefetchCopiesFromTheBlockOfItsFirstByteToTheBlockOfItsLast) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  alignas(4096) static unsigned char memory[8 * kBlock];
  for (size_t i = 0; i < sizeof memory; ++i) memory[i] = static_cast<unsigned char>(i * 11 + i / kBlock);
  constexpr size_t kFirst = 2;  // the block the range starts in
  struct Case {
    const char* name;
    size_t offset, length;  // the range, from the start of block kFirst
    size_t blocks;          // the blocks it covers
  } cases[] = {
      {"one byte at an odd address", 1, 1, 1},
      {"one byte at a block's start", 0, 1, 1},
      {"up to a block's last byte", 101, kBlock - 101, 1},
      {"one byte into the next block", 0, kBlock + 1, 2},
      {"two bytes across a boundary", kBlock - 1, 2, 2},
      {"three blocks from an odd address", 7, 2 * kBlock, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DVCRSafeReadCacheReset(&cache_);
    DVCRSafeReadCachePrefetch(&cache_, memory + kFirst * kBlock + c.offset, c.length);
    ASSERT_EQ(cache_.blockReads, 1u);
    auto read = [&](size_t block) {
      unsigned char out[16];
      const size_t at = block * kBlock + (block * 53) % (kBlock - sizeof out);
      ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, memory + at, out, sizeof out)) << block;
      ASSERT_EQ(memcmp(out, memory + at, sizeof out), 0) << block;
    };
    for (size_t block = kFirst; block < kFirst + c.blocks; ++block) read(block);
    EXPECT_EQ(cache_.blockReads, 1u) << "every block of the range was copied";
    read(kFirst + c.blocks);
    EXPECT_EQ(cache_.blockReads, 2u) << "the block past the range was not";
    read(kFirst + c.blocks + 1);
    EXPECT_EQ(cache_.blockReads, 2u) << "the read past the range was a walk's step";
    read(kFirst - 1);
    EXPECT_EQ(cache_.blockReads, 3u) << "the block before the range was not copied";
  }
}

// A prefetch over blocks already cached makes no system call, whichever
// slot they are in (the one a first read takes too).
TEST_F(SafeReadCacheTest, PrefetchOfCachedBlocksMakesNoSystemCall) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  alignas(4096) static unsigned char memory[8 * kBlock];
  DVCRSafeReadCacheReset(&cache_);
  unsigned char out[8];
  ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, memory + 2 * kBlock + 8, out, sizeof out));
  DVCRSafeReadCachePrefetch(&cache_, memory + 2 * kBlock, kBlock);
  EXPECT_EQ(cache_.blockReads, 1u) << "the block read first";
  DVCRSafeReadCachePrefetch(&cache_, memory + 2 * kBlock, 3 * kBlock);
  EXPECT_EQ(cache_.blockReads, 2u) << "the two after it";
  DVCRSafeReadCachePrefetch(&cache_, memory + 2 * kBlock + 8, 3 * kBlock - 8);
  EXPECT_EQ(cache_.blockReads, 2u) << "all three";
}

// A prefetch makes room for its missing blocks among the others, never by
// dropping a cached block of its own range: here the cache is full of
// blocks copied ahead and never read (the first ones copied are the range's
// own), and right after the prefetch the whole range is cached.
TEST_F(SafeReadCacheTest, PrefetchNeverDropsABlockOfItsOwnRange) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  constexpr size_t kMost = DVCRSafeReadCache::kPrefetchBlocks;
  constexpr size_t kHalf = kMost / 2;
  constexpr size_t kSlots = DVCRSafeReadCache::kBlocks;
  alignas(4096) static unsigned char memory[4 * kSlots * kBlock];
  auto prefetch = [&](size_t block, size_t blocks) {
    DVCRSafeReadCachePrefetch(&cache_, memory + block * kBlock, blocks * kBlock);
  };
  DVCRSafeReadCacheReset(&cache_);
  const size_t range = kSlots;  // the range's first block
  prefetch(range + kHalf, kMost);  // its second half, first
  // Then blocks far from it, until every slot but one is taken.
  prefetch(3 * kSlots, kMost);
  prefetch(2 * kSlots, kSlots - 1 - 2 * kMost);
  ASSERT_EQ(cache_.blockReads, 3u);
  prefetch(range, kMost);  // half of it new
  ASSERT_EQ(cache_.blockReads, 4u);
  for (size_t block = range; block < range + kMost; ++block) {
    unsigned char out[8];
    ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, memory + block * kBlock + 8, out, sizeof out));
    EXPECT_EQ(cache_.blockReads, 4u) << "block " << block - range << " of the range";
  }
}

// A prefetch with no block it may read (below 4,096, or at the very top of
// the address space, where the range must not wrap round to address 0)
// takes no cached block: with one slot left, the blocks read before all
// stay cached.
TEST_F(SafeReadCacheTest, APrefetchOfNothingReadableKeepsTheCachedBlocks) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  constexpr int kSlots = DVCRSafeReadCache::kBlocks;
  alignas(4096) static unsigned char memory[(3 * kSlots + 8) * kBlock];
  // Read one by one, downwards and apart: no read copies ahead.
  auto farBlock = [](int i) { return static_cast<size_t>(3 * kSlots - 2 * i); };
  auto read = [&](size_t block) {
    unsigned char out[8];
    return DVCRSafeReadCacheRead(&cache_, memory + block * kBlock + 8, out, sizeof out);
  };
  struct Case {
    const char* name;
    uintptr_t source;
    size_t length;
    uint32_t calls;  // system calls the prefetch makes
  } cases[] = {
      {"below 4,096", 16, 2 * kBlock, 0},
      {"the top block", UINTPTR_MAX - 99, 100, 1},
      {"past the top", UINTPTR_MAX - 99, 4 * kBlock, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DVCRSafeReadCacheReset(&cache_);
    for (int i = 1; i < kSlots; ++i) ASSERT_TRUE(read(farBlock(i)));
    const uint32_t before = cache_.blockReads;
    DVCRSafeReadCachePrefetch(&cache_, reinterpret_cast<const void*>(c.source), c.length);
    EXPECT_EQ(cache_.blockReads, before + c.calls);
    for (int i = 1; i < kSlots; ++i) ASSERT_TRUE(read(farBlock(i)));
    EXPECT_EQ(cache_.blockReads, before + c.calls) << "the blocks read before are all cached";
  }
}

// A prefetch that could read nothing, or that found errno left at EPERM by
// an earlier call, does not take the kernel route for refused: the next
// prefetch still copies its blocks.
TEST_F(SafeReadCacheTest, PrefetchTakesOnlyARefusalForARefusedKernelRoute) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  alignas(4096) static unsigned char memory[8 * kBlock];
  struct Case {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"after a range without access", [&] { DVCRSafeReadCachePrefetch(&cache_, base_ + page_, page_); }},
      {"after a stale EPERM",
       [&] {
         errno = EPERM;
         DVCRSafeReadCachePrefetch(&cache_, memory, kBlock);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DVCRSafeReadCacheReset(&cache_);
    c.before();
    ASSERT_EQ(cache_.blockReads, 1u);
    DVCRSafeReadCachePrefetch(&cache_, memory + 4 * kBlock, 2 * kBlock);
    EXPECT_EQ(cache_.blockReads, 2u);
    unsigned char out[8];
    ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, memory + 4 * kBlock, out, sizeof out));
    ASSERT_TRUE(DVCRSafeReadCacheRead(&cache_, memory + 5 * kBlock, out, sizeof out));
    EXPECT_EQ(cache_.blockReads, 2u) << "both blocks were copied";
  }
}

// From here on this process's process_vm_readv fails with EPERM, as in a
// sandbox that refuses it.
bool refuseKernelReads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the kernel refuses the call, the first prefetch learns it and later
// ones make no system call; reads, cached or not, still answer with the
// bytes in memory, through the pipe. In a child, since the refusal is
// remembered for the whole process.
TEST_F(SafeReadCacheTest, WhereTheKernelRouteIsRefusedReadsGoThroughThePipeAndPrefetchesStop) {
  constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;
  alignas(4096) static unsigned char memory[8 * kBlock];
  for (size_t i = 0; i < sizeof memory; ++i) memory[i] = static_cast<unsigned char>(i * 5 + i / kBlock);
  const char* const checks[] = {
      "",
      "no filter for process_vm_readv here",
      "the first prefetch made one system call",
      "a later prefetch made none",
      "a cached read gave the bytes in memory",
      "a plain read gave the bytes in memory",
      "a read of a page without access gave false",
  };
  const pid_t child = ::fork();
  if (child == 0) {
    auto run = [&]() -> int {
      if (!refuseKernelReads()) return 1;
      DVCRSafeReadCacheReset(&cache_);
      DVCRSafeReadCachePrefetch(&cache_, memory, 2 * kBlock);
      if (cache_.blockReads != 1) return 2;
      DVCRSafeReadCachePrefetch(&cache_, memory + 4 * kBlock, 2 * kBlock);
      if (cache_.blockReads != 1) return 3;
      for (size_t block = 0; block < 8; ++block) {
        unsigned char out[16];
        const size_t at = block * kBlock + 100 + block;
        if (!DVCRSafeReadCacheRead(&cache_, memory + at, out, sizeof out) || memcmp(out, memory + at, sizeof out) != 0)
          return 4;
      }
      unsigned char copy[3 * kBlock];
      if (!DVCRReadMemory(memory + 17, copy, sizeof copy) || memcmp(copy, memory + 17, sizeof copy) != 0) return 5;
      if (DVCRReadMemory(base_ + page_ - 4, copy, 8)) return 6;
      return 0;
    };
    ::_exit(run());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  const int failed = WEXITSTATUS(status);
  ASSERT_LT(failed, static_cast<int>(std::size(checks)));
  // A sandbox that forbids installing a filter leaves nothing to try.
  if (failed == 1) GTEST_SKIP() << checks[failed];
  EXPECT_EQ(failed, 0) << checks[failed];
}

class SafeReadStringTest : public SafeReadTest {};

TEST_F(SafeReadStringTest, AcceptsOnlyAStringWhoseNulLiesWithinTheLimit) {
  const char* text = "crash";
  const char* out = nullptr;
  EXPECT_TRUE(DVCRReadString(text, &out, 6));
  EXPECT_EQ(out, text) << "validated in place";
  EXPECT_TRUE(DVCRReadString(text, &out, 100));

  out = nullptr;
  EXPECT_FALSE(DVCRReadString(text, &out, 5)) << "the NUL is the 6th byte";
  EXPECT_FALSE(DVCRReadString(text, &out, 0));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(DVCRReadString(text, nullptr, 6));
  EXPECT_FALSE(DVCRReadString(reinterpret_cast<void*>(4095), &out, 6));

  // A string that runs into a page without access, whatever the limit.
  memset(base_, 'x', page_);
  EXPECT_FALSE(DVCRReadString(base_ + page_ - 3, &out, 100));
  // A NUL placed across a page boundary from the start is found.
  base_[page_ - 1] = '\0';
  EXPECT_TRUE(DVCRReadString(base_ + page_ - 4000, &out, 4000));
  EXPECT_FALSE(DVCRReadString(base_ + page_ - 4000, &out, 3999));
}

}  // namespace
}  // namespace dvcr_testing
