// Searching an .eh_frame_hdr table during an unwind step: every lookup finds
// its function's FDE, and the table's blocks are copied a few at a time,
// not one system call per block the search touches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Libraries/CrashReporter/CrashTime/DVCRSafeRead.h"
#include "Libraries/CrashReporter/Unwind/DVCREHFrameHeader.h"
#include "Libraries/CrashReporter/Unwind/DVCRUnwindSupport.h"

namespace dvcr_testing {
namespace {

constexpr size_t kBlock = DVCRSafeReadCache::kBlockSize;

// A header and `count` entries at the start of a block-aligned buffer.
// Function i starts 16 * (i + 1) bytes after the header and its FDE lies 8
// bytes after that (the search only computes its address).
class Table {
 public:
  explicit Table(uint32_t count) : count_(count) {
    const size_t used = 12 + size_t{8} * count;
    size_ = (used + kBlock - 1) / kBlock * kBlock;
    memory_ = static_cast<uint8_t*>(std::aligned_alloc(kBlock, size_));
    memset(memory_, 0, size_);
    const uint8_t fixed[4] = {1, 0x1B, 0x03, 0x3B};
    memcpy(memory_, fixed, sizeof fixed);
    const int32_t ehFrame = static_cast<int32_t>(used - 4);  // from the field: just after the table
    memcpy(memory_ + 4, &ehFrame, 4);
    memcpy(memory_ + 8, &count, 4);
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t entry[2] = {start(i), start(i) + 8};
      memcpy(memory_ + 12 + size_t{8} * i, entry, sizeof entry);
    }
  }
  ~Table() { std::free(memory_); }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  uintptr_t address() const { return reinterpret_cast<uintptr_t>(memory_); }
  uint64_t pcIn(uint32_t i) const { return address() + static_cast<uint64_t>(start(i)) + 3; }
  uintptr_t fdeOf(uint32_t i) const { return address() + static_cast<uintptr_t>(start(i)) + 8; }
  uint32_t count() const { return count_; }

 private:
  static int32_t start(uint32_t i) { return static_cast<int32_t>(16 * (i + 1)); }

  uint32_t count_;
  size_t size_ = 0;
  uint8_t* memory_ = nullptr;
};

// Each case: a table, the functions looked up in turn in one step, and the
// most system calls the whole step may make (header, table and searches).
TEST(EHFrameHeaderSearchTest, FindsEveryFDEWithFewCopies) {
  constexpr uint32_t kEntriesPerBlock = kBlock / 8;
  constexpr uint32_t kSmall = (DVCRSafeReadCache::kPrefetchBlocks - 1) * kEntriesPerBlock;
  constexpr uint32_t kLarge = 64 * kEntriesPerBlock;
  struct Case {
    const char* name;
    uint32_t count;
    std::vector<uint32_t> lookups;
    uint32_t mostCopies;
  } cases[] = {
      // The header's copy brings the whole table: any number of lookups
      // costs nothing more.
      {"small table", kSmall, {0, 1, kSmall / 3, kSmall / 2, kSmall - 2, kSmall - 1, 7, kSmall * 3 / 4}, 1},
      // Beyond the header's copy: the header, the last entry, a probe or
      // two, then the entries left in one go.
      {"large table, near its end", kLarge, {kLarge - 2}, 6},
      {"large table, near its start", kLarge, {3}, 4},
      {"large table, a few functions", kLarge, {kLarge - 2, kLarge - 3, kLarge - 100}, 6},
      // Past the header's copy, the entries left after one probe fill the
      // largest range one prefetch holds whatever its alignment: copied
      // then, not after one more probe of their own.
      {"twice the largest prefetch", 2 * kSmall, {kSmall + kSmall / 2, 2 * kSmall - 2, kSmall + 1}, 3},
  };
  auto cache = std::make_unique<DVCRSafeReadCache>();
  for (const Case& c : cases) {
    Table table(c.count);
    DVCRSafeReadCacheReset(cache.get());
    const DVCRUnwindReadScope reads(cache.get());
    DVCREHFrameHeader header;
    ASSERT_TRUE(DVCREHFrameHeaderInit(&header, table.address())) << c.name;
    for (uint32_t i : c.lookups) {
      uintptr_t fde = 0;
      ASSERT_TRUE(DVCREHFrameHeaderFindFDE(header, table.pcIn(i), &fde)) << c.name << ", function " << i;
      EXPECT_EQ(fde, table.fdeOf(i)) << c.name << ", function " << i;
    }
    EXPECT_LE(cache->blockReads, c.mostCopies) << c.name;
  }
}

// Without a read cache (outside a step) the same searches read entry by
// entry and find the same FDEs; a PC before the first function has none.
TEST(EHFrameHeaderSearchTest, SearchesTheSameWithoutACache) {
  Table table(3 * kBlock / 8);
  DVCREHFrameHeader header;
  ASSERT_TRUE(DVCREHFrameHeaderInit(&header, table.address()));
  for (uint32_t i : {0u, 5u, table.count() / 2, table.count() - 1}) {
    uintptr_t fde = 0;
    ASSERT_TRUE(DVCREHFrameHeaderFindFDE(header, table.pcIn(i), &fde)) << i;
    EXPECT_EQ(fde, table.fdeOf(i)) << i;
  }
  uintptr_t fde = 0;
  EXPECT_FALSE(DVCREHFrameHeaderFindFDE(header, table.address() + 15, &fde));
}

}  // namespace
}  // namespace dvcr_testing
