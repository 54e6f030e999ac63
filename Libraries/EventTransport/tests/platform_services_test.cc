/*
 * Exercises the support functions the event transport stands on: console logging, the reading of
 * network reachability flags, the state directory and device model, and the storing of objects and
 * raw bytes in files. Console lines are caught by a sink instead of being read from the console,
 * reachability flags are fed in by hand, and the file tests work on paths of the device that the
 * TransportTest fixture holds. The sink, the log threshold and the reachability flags belong to
 * the whole process, so each test that changes them sets them again before it ends.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORPlatform.h"
#include "Libraries/EventTransport/ZTCORReachability.h"
#include "Libraries/EventTransport/testing/ZTCORReachabilityTesting.h"
#include "Libraries/EventTransport/tests/TransportTestSupport.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"

namespace {

using ztcor_testing::TransportTest;

// The sink captures this fixture by pointer, so TearDown must remove it before lines_ is
// destroyed. The threshold goes back to 4 there because the test lowers it and later tests share
// it.
class ConsoleLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTCORConsoleLogSetSinkForTesting([this](const std::string& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    ZTCORConsoleLogSetSinkForTesting(nullptr);
    ZTCORConsoleLogThreshold = 4;
  }
  std::vector<std::string> lines_;
};

TEST_F(ConsoleLogTest, PrintsOnlyAtOrAboveTheThreshold) {
  ZTCORConsoleLog(0, ZTCORLogLevelDebug, "not shown %@", "x");
  ZTCORConsoleLog(1000, ZTCORLogLevelError, "Transformer %@ has no transform (%d%%)", "T", 5);
  ASSERT_EQ(lines_.size(), 1u);
  // The message code is padded to six digits, so 1000 prints as 001000. Both placeholder styles
  // work in one format: %@ takes the text T, %d takes 5, and %% prints a single percent sign.
  EXPECT_EQ(lines_[0], "[ZeziruRadoVirazaruv][I-ZTCOR001000] Transformer T has no transform (5%)");

  // At threshold 4 the debug line above was dropped; at 1 the same level gets through. The macro
  // carries no code of its own, which shows as 000000.
  ZTCORConsoleLogThreshold = 1;
  ZTCORLogDebug("now %@", "shown");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "[ZeziruRadoVirazaruv][I-ZTCOR000000] now shown");
}

// Bit 0x2 makes the flags reachable unless 0x4 is set as well: 0x6 holds both and counts as
// unreachable. Adding 0x40000 to 0x2 makes the connection cellular too.
TEST(ReachabilityFlagsTest, ReachableAndCellularBits) {
  struct Case {
    uint32_t flags;
    bool reachable;
    bool cellular;
  } cases[] = {
      {0x0, false, false}, {0x2, true, false}, {0x6, false, false}, {0x4, false, false}, {0x40002, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZTCORReachabilityIsReachable(c.flags), c.reachable) << std::hex << c.flags;
    EXPECT_EQ(ZTCORReachabilityIsCellular(c.flags), c.cellular) << std::hex << c.flags;
  }
}

TEST(ReachabilityTest, CurrentFlagsFollowTheChangeCallbackUntilItDeliversZero) {
  ZTCORReachabilityTesting::reset(0x2);
  EXPECT_EQ(ZTCORReachability::currentFlags(), 0x2u);  // before any callback: read at start
  ZTCORReachabilityTesting::fireChange(0x40002);
  EXPECT_EQ(ZTCORReachability::currentFlags(), 0x40002u);
  ZTCORReachabilityTesting::fireChange(0);
  EXPECT_EQ(ZTCORReachability::currentFlags(), 0x2u);  // 0 means no callback flags
  // The flags are static state, so the test leaves the plain start value behind for whatever runs
  // next.
  ZTCORReachabilityTesting::reset(0x2);
}

TEST_F(TransportTest, StateDirectoryIsUnderTheDevicesCaches) {
  ns::URL url = ZTCORStateDirectoryURL();
  EXPECT_EQ(url.path(), device_.device().cachesDirectory() + "/zorori-sdks-events");
  bool isDirectory = false;
  // The directory is removed after the first call, so only a second call that creates it again can
  // pass the check below.
  ns::FileManager::defaultManager().removeItem(url.path());
  EXPECT_TRUE(ns::FileManager::defaultManager().fileExists(ZTCORStateDirectoryURL().path(), &isDirectory));
  EXPECT_TRUE(isDirectory);  // created again on every call
}

// The device's model identifier, else its model name: a device that holds
// no identifier is still told apart as a phone or a pad.
TEST_F(TransportTest, DeviceModelIsTheDevicesModelIdentifierElseItsModelName) {
  struct Case {
    const char* identifier;
    ns::UserInterfaceIdiom idiom;
    const char* model;
  } cases[] = {
      {"iPhone14,2", ns::UserInterfaceIdiom::Phone, "iPhone14,2"},
      {"iPad13,4", ns::UserInterfaceIdiom::Pad, "iPad13,4"},
      {"", ns::UserInterfaceIdiom::Phone, "iPhone"},
      {"", ns::UserInterfaceIdiom::Pad, "iPad"},
  };
  for (const auto& c : cases) {
    ns::DeviceFacts facts;
    facts.modelIdentifier = c.identifier;
    facts.idiom = c.idiom;
    device_.device().setFacts(facts);
    // The reset comes after the new facts are set and before the model is read, so no answer kept
    // from the previous case can reach the check.
    ZTCORPlatformResetForTesting();
    EXPECT_EQ(ZTCORDeviceModelString(), c.model) << c.identifier;
  }
}

TEST_F(TransportTest, ArchivingCreatesTheDirectoryAndReadsBack) {
  auto clock = std::make_shared<ZTCORClock>(1, 2, 3, 4);
  // None of the directories a, b and c exists yet, so archiving has to create the whole chain
  // before it can write.
  std::string path = device_.path("a/b/c/clock.archive");
  ns::Error error;
  auto bytes = ZTCORArchiveObject(clock, path, &error);
  ASSERT_TRUE(bytes);
  auto back = ZTCORUnarchiveFile(ZTCORClock::kClassName, path, &error).objectAs<ZTCORClock>();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(*clock));
  // No hidden temporary is left beside the file.
  EXPECT_EQ(ns::FileManager::defaultManager().contentsOfDirectory(device_.path("a/b/c")),
            std::vector<std::string>{"clock.archive"});
}

TEST_F(TransportTest, UnarchivingAMissingFileGivesNilAndTheReadError) {
  ns::Error error;
  auto object = ZTCORUnarchiveFile(ZTCORClock::kClassName, device_.path("missing"), &error);
  EXPECT_TRUE(object.isNil());
  EXPECT_EQ(error.code(), ns::kFileReadNoSuchFileError);
}

// A stored file larger than the whole storage holds is removed unread (a
// line on the console says so); one at the bound, 20,000,000 bytes, is read.
TEST_F(TransportTest, AStoredFileLargerThanTheStorageIsRemovedUnread) {
  constexpr uint64_t kTwentyMillion = 20000000;
  std::vector<std::string> lines;
  ZTCORConsoleLogSetSinkForTesting([&lines](const std::string& line) { lines.push_back(line); });
  const std::string path = device_.path("event");
  // The order of sizes matters, because lines grows across both rounds: the file at the bound must
  // leave it empty, and the one a single byte larger then adds exactly one line.
  for (uint64_t size : {kTwentyMillion, kTwentyMillion + 1}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(ns::FileManager::defaultManager().writeData(ns::Data(size, 'x'), path, {}));
    ns::Error error;
    const bool within = size == kTwentyMillion;
    EXPECT_EQ(ZTCORReadStoredFile(path, &error).has_value(), within);
    EXPECT_EQ(ns::FileManager::defaultManager().fileExists(path), within);
    EXPECT_EQ(lines.size(), within ? 0u : 1u);
  }
  // The sink refers to the local vector, so it is taken away before that vector goes out of scope.
  ZTCORConsoleLogSetSinkForTesting(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[I-ZTCOR001007] Removed a stored file larger than the whole storage holds"), std::string::npos)
      << lines[0];
}

TEST_F(TransportTest, WritingWithAnEmptyPathWritesNothing) {
  ns::Error error;
  EXPECT_FALSE(ZTCORWriteFileData({1, 2}, "", &error));
  // The same bytes succeed with a real path, which pins the refusal above on the empty path. The
  // missing directory x is created on the way.
  EXPECT_TRUE(ZTCORWriteFileData({1, 2}, device_.path("x/y"), &error));
  EXPECT_EQ(ns::FileManager::defaultManager().contentsAtPath(device_.path("x/y")), (ns::Data{1, 2}));
}

}  // namespace
