/*
 * Tests how heartbeat bundles are stored: which file an app ID maps to, what happens to damaged,
 * oversized or missing files, and how storage instances are shared and report failed saves. Some
 * tests go through HeartbeatStorage, which works on whole bundles, and others use the file and
 * user defaults storages below it, which deal in raw bytes. Files are checked directly on the
 * simulated device as well as read back, so a fault shared by writing and reading would still
 * show.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Libraries/TelemetryCore/HeartbeatByteStorage.h"
#include "Libraries/TelemetryCore/HeartbeatController.h"
#include "Libraries/TelemetryCore/tests/HeartbeatTestSupport.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"

namespace zov_testing {
namespace {

using zovcore::HeartbeatsBundle;
using zovcore::HeartbeatStorage;

class HeartbeatStorageTest : public HeartbeatTest {
 protected:
  // Written out by hand rather than taken from the storage, so that the mapping itself is tested:
  // the colons of 1:123:ios:abc become underscores.
  std::string filePath() const {
    return device_->directory() + "/App/Library/Application Support/zorori-heartbeat-storage/heartbeats-1_123_ios_abc";
  }
  // Uses a fixed date, so that bundles made by separate calls compare equal.
  static HeartbeatsBundle bundleOfOneDay() {
    HeartbeatsBundle bundle;
    bundle.append(zovcore::Heartbeat{"agent/1", at("2021-11-01T00:00:00Z"), 0, {zovcore::TimePeriod::daily}});
    return bundle;
  }
  // A file that is missing also gives an empty string, so a caller who cares must check for
  // existence separately.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(HeartbeatStorageTest, TheBundleOfAnAppIDIsAFileThatSurvivesARestart) {
  {
    // The inner scope lets go of this storage before the relaunch, so the later read cannot be
    // served by the same object.
    auto storage = HeartbeatStorage::sharedStorage(kTestAppID);
    EXPECT_EQ(storage->queue()->label(), "com.heartbeat.storage.1:123:ios:abc");
    int calls = 0;
    // The block has run by the time the call returns, which the counter below confirms.
    storage->updateBundleSync([&calls](std::optional<HeartbeatsBundle> stored) {
      ++calls;
      EXPECT_FALSE(stored) << "a new ID has no bundle";
      return bundleOfOneDay();
    });
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(zovcore::FileStorage::pathForID(kTestAppID), filePath());
  int status = 0;
  // A separate JSON parser reads the file, so the check does not rest on the library's own
  // decoder.
  std::string out = ns::testing::runCommand("python3 -m json.tool '" + filePath() + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\"agent\": \"agent/1\""), std::string::npos) << out;

  // A new launch: new objects, same device.
  relaunch({});
  EXPECT_EQ(storedBundle(), bundleOfOneDay());
}

TEST_F(HeartbeatStorageTest, AnyAppIDIsOneFileInTheHeartbeatDirectory) {
  std::string directory = device_->directory() + "/App/Library/Application Support/zorori-heartbeat-storage";
  // Colons, slashes and the NUL character become underscores while dots stay, so 2:/../../X turns
  // into 2__.._.._X and cannot climb out of the directory. The last ID needs its explicit length
  // of 6, because a plain C string would end at the NUL.
  struct Case {
    std::string id;
    const char* file;
  } cases[] = {
      {"2:/../../X", "heartbeats-2__.._.._X"},
      {"../../../../outside", "heartbeats-.._.._.._.._outside"},
      {"..", "heartbeats-.."},
      {"1:123:ios:abc/", "heartbeats-1_123_ios_abc_"},
      {std::string("1:2\0/x", 6), "heartbeats-1_2__x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(zovcore::FileStorage::pathForID(c.id), directory + "/" + c.file);
    storeBundle(bundleOfOneDay(), c.id);
    EXPECT_TRUE(std::filesystem::is_regular_file(directory + "/" + c.file));
    EXPECT_EQ(storedBundle(c.id), bundleOfOneDay());
  }
  // Nothing was written anywhere else on the device (the first two IDs
  // named Application Support/X and App/outside).
  size_t files = 0;
  // Walks the whole device rather than the expected directory, so that a file which escaped would
  // be found.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device_->directory())) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "X" && name != "outside") << entry.path();
    if (name.starts_with("heartbeats-")) {
      EXPECT_EQ(entry.path().parent_path(), directory) << entry.path();
      ++files;
    }
  }
  // One file for each ID also shows that no two of these IDs ended up sharing a name.
  EXPECT_EQ(files, std::size(cases));
}

TEST_F(HeartbeatStorageTest, WhatIsNotABundleReadsAsNoneAndIsOverwritten) {
  // Holds text that is not JSON, an object without fields, and objects that contradict themselves
  // or have wrong types. The third, for instance, claims a capacity of 30 with an empty queue, and
  // the fourth has one slot but a tail index of 5.
  const std::string shapes[] = {
      "\x1f\x8b garbage",
      "{}",
      R"({"capacity":30,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":1000000000000,"lastAddedHeartbeatDates":[],"buffer":{"circularQueue":[null],"tailIndex":5}})",
      R"({"capacity":1,"lastAddedHeartbeatDates":[7,0],"buffer":{"circularQueue":[null],"tailIndex":0}})",
      R"({"capacity":1,"lastAddedHeartbeatDates":[1],"buffer":{"circularQueue":[null],"tailIndex":0}})",
      R"({"capacity":1,"lastAddedHeartbeatDates":[],"buffer":{"circularQueue":[{"agent":1}],"tailIndex":0}})",
      R"({"capacity":"1","lastAddedHeartbeatDates":[],"buffer":{"circularQueue":[null],"tailIndex":0}})",
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape);
    useApp({});
    // Nothing has been stored yet and a file stream does not create folders, so the directory is
    // made by hand.
    ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(filePath().substr(0, filePath().rfind('/')), true));
    // The temporary stream is flushed and closed at the end of this statement, so the read that
    // follows sees the complete file.
    std::ofstream(filePath(), std::ios::binary) << shape;
    EXPECT_FALSE(storedBundle());
    storeBundle(bundleOfOneDay());
    EXPECT_EQ(storedBundle(), bundleOfOneDay());
  }
}

// A file larger than a bundle is ever written is removed unread; one at
// the bound, 256 KiB, is read.
TEST_F(HeartbeatStorageTest, AFileLargerThanABundleIsRemovedUnread) {
  constexpr uint64_t k256KiB = 262144;
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(filePath().substr(0, filePath().rfind('/')), true));
  for (uint64_t size : {k256KiB, k256KiB + 1}) {
    SCOPED_TRACE(size);
    // Spaces are no bundle, but this storage returns bytes without parsing them, so only the size
    // decides the outcome.
    std::ofstream(filePath(), std::ios::binary | std::ios::trunc) << std::string(size, ' ');
    zovcore::FileStorage storage(filePath());
    const bool within = size == k256KiB;
    EXPECT_EQ(storage.read().has_value(), within);
    EXPECT_EQ(std::filesystem::exists(filePath()), within);
  }
}

// Only a file too large is removed, and said in the log; a file that is not
// there, or a folder in its place, is read as no bundle and left as it is,
// without a word.
TEST_F(HeartbeatStorageTest, OnlyATooLargeFileIsRemovedAndSaidSo) {
  const std::string directory = filePath().substr(0, filePath().rfind('/'));
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(directory, true));
  zovcore::FileStorage storage(filePath());
  EXPECT_FALSE(storage.read());
  EXPECT_TRUE(linesWithCode("I-COR000015").empty());

  // The folder is given a child, so that the check below would notice if its contents had been
  // removed.
  std::filesystem::create_directories(filePath() + "/inside");
  EXPECT_FALSE(storage.read());
  EXPECT_TRUE(std::filesystem::is_directory(filePath() + "/inside"));
  EXPECT_TRUE(linesWithCode("I-COR000015").empty());
  // The folder must go before a plain file can be created at the same path.
  std::filesystem::remove_all(filePath());

  // One byte past the limit is the smallest size that is refused.
  std::ofstream(filePath(), std::ios::binary) << std::string(zovcore::FileStorage::kFileLimit + 1, ' ');
  EXPECT_FALSE(storage.read());
  EXPECT_FALSE(std::filesystem::exists(filePath()));
  EXPECT_EQ(linesWithCode("I-COR000015").size(), 1u);
}

TEST_F(HeartbeatStorageTest, NoBundleIsAnEmptyFile) {
  storeBundle(bundleOfOneDay());
  HeartbeatStorage::sharedStorage(kTestAppID)->updateBundleSync([](auto) { return std::nullopt; });
  // Checked on its own because contents() gives the same empty string for a missing file.
  EXPECT_TRUE(ns::FileManager::defaultManager().fileExists(filePath()));
  EXPECT_EQ(contents(filePath()), "");
  EXPECT_FALSE(storedBundle());
}

TEST_F(HeartbeatStorageTest, OneInstancePerLiveID) {
  auto first = HeartbeatStorage::sharedStorage(kTestAppID);
  EXPECT_EQ(HeartbeatStorage::sharedStorage(kTestAppID), first);
  auto other = HeartbeatStorage::sharedStorage("1:456:ios:def");
  EXPECT_NE(other, first);
  EXPECT_EQ(other->queue()->label(), "com.heartbeat.storage.1:456:ios:def");
  std::weak_ptr<HeartbeatStorage> released = first;
  first.reset();
  // Holding the storage of another ID does not keep this one alive; its last owner was the pointer
  // just reset.
  EXPECT_TRUE(released.expired()) << "the registry holds no instance";
  auto again = HeartbeatStorage::sharedStorage(kTestAppID);
  EXPECT_EQ(HeartbeatStorage::sharedStorage(kTestAppID), again);
}

TEST_F(HeartbeatStorageTest, ReplaceGivesTheBundleAsItWasUnlessTheSaveFails) {
  storeBundle(bundleOfOneDay());
  auto storage = HeartbeatStorage::sharedStorage(kTestAppID);
  std::optional<HeartbeatsBundle> previous;
  // The new bundle is saved at once, and the old one comes back through the second argument.
  EXPECT_TRUE(storage->replaceBundle([](auto) { return HeartbeatsBundle(); }, &previous));
  EXPECT_EQ(previous, bundleOfOneDay());
  EXPECT_EQ(storedBundle(), HeartbeatsBundle()) << "replaced already";

  // A file where the storage directory should be: every save fails.
  storage.reset();
  // The old storage was released first because a live instance would be handed out again for the
  // same ID. The new app also starts without the storage directory, which leaves its path free for
  // the blocking file.
  useApp({});
  storage = HeartbeatStorage::sharedStorage(kTestAppID);
  std::string directory = filePath().substr(0, filePath().rfind('/'));
  std::ofstream(directory) << "in the way";
  // Filled in beforehand, since this device has no stored bundle: a failed replace that still
  // wrote to it would leave it empty.
  previous = bundleOfOneDay();
  EXPECT_FALSE(storage->replaceBundle([](auto) { return HeartbeatsBundle(); }, &previous));
  EXPECT_EQ(previous, bundleOfOneDay()) << "untouched";
  zovcore::HeartbeatController controller(kTestAppID);
  controller.log("agent/1");
  EXPECT_TRUE(controller.flush().isEmpty()) << "a failed store gives the empty payload";
}

TEST_F(HeartbeatStorageTest, UserDefaultsStorage) {
  auto defaults = ns::UserDefaults::standardUserDefaults();
  zovcore::UserDefaultsStorage storage(defaults, "heartbeats");
  EXPECT_FALSE(storage.read()) << "no data is the read error";
  EXPECT_TRUE(storage.write(ns::Data{1, 2, 3}));
  EXPECT_EQ(storage.read(), (ns::Data{1, 2, 3}));
  // Writing no data removes the key altogether, unlike the file storage, which leaves an empty
  // file.
  EXPECT_TRUE(storage.write(std::nullopt));
  EXPECT_FALSE(defaults->objectForKey("heartbeats"));
}

}  // namespace
}  // namespace zov_testing
