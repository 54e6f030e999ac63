// The installations store writes the keychain item before its existence
// flag: a keychain that refuses the item leaves no flag behind, so no later
// launch takes a record for present that is not there.
#include <gtest/gtest.h>

#include <filesystem>

#include "Libraries/TelemetryCore/tests/InstallationsTestSupport.h"

namespace zov_testing {
namespace {

constexpr const char* kService = "com.dozaveve.ZEVUdederozedaru.installations";
constexpr const char* kDefaultSuite = "com.dozaveve.ZEVUdederozedaru";

class InstallationsStoreOrderTest : public HeartbeatTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([] { return PRMPromise::dispatchGroup().wait(dispatch::kTimeNow); }, 60));
    HeartbeatTest::TearDown();
  }
  static std::unique_ptr<ZEVUdederozedaruStore> newStore() {
    return std::make_unique<ZEVUdederozedaruStore>(std::make_shared<ZULKeychainStorage>(kService), std::nullopt);
  }
  static ZEVUdederozedaruItem item(const std::string& appName) {
    ZEVUdederozedaruItem made(kTestAppID, appName);
    made.setDozaveveInstallationID("fid-" + appName);
    made.setRefreshToken("refresh");
    made.setRegistrationStatus(ZEVUdederozedaruRegistrationStatusRegistered);
    return made;
  }
  // A directory where the keychain file goes: every keychain call fails.
  static void breakKeychain() {
    std::string path = ns::Device::current().keychainPath();
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
  }
};

TEST_F(InstallationsStoreOrderTest, ARefusedKeychainItemLeavesNoFlag) {
  breakKeychain();
  auto saved = newStore()->saveInstallation(item("app"));
  ASSERT_TRUE(settles(saved));
  EXPECT_TRUE(saved.error()) << "the keychain's failure is the save's";
  EXPECT_EQ(flagsInSuite(kDefaultSuite).find(std::string(kTestAppID) + "app"), nullptr);
  auto exists = newStore()->installationExistsForAppID(kTestAppID, "app");
  ASSERT_TRUE(settles(exists));
  EXPECT_EQ(rejectionReason(exists), "Installation for appID 1:123:ios:abc appName app not found");
}

// A removal the keychain refuses keeps the flag with its item: the record
// stays whole rather than becoming an item nobody finds.
TEST_F(InstallationsStoreOrderTest, ARefusedRemovalKeepsTheFlag) {
  ASSERT_TRUE(settles(newStore()->saveInstallation(item("app"))));
  ASSERT_NE(flagsInSuite(kDefaultSuite).find(std::string(kTestAppID) + "app"), nullptr);
  std::string path = ns::Device::current().keychainPath();
  std::filesystem::rename(path, path + ".aside");
  breakKeychain();
  auto removed = newStore()->removeInstallationForAppID(kTestAppID, "app");
  ASSERT_TRUE(settles(removed));
  EXPECT_TRUE(removed.error());
  EXPECT_NE(flagsInSuite(kDefaultSuite).find(std::string(kTestAppID) + "app"), nullptr);

  std::filesystem::remove_all(path);
  std::filesystem::rename(path + ".aside", path);
  auto read = newStore()->installationForAppID(kTestAppID, "app");
  ASSERT_TRUE(settles(read));
  ASSERT_TRUE(read.value()) << rejectionReason(read);
  EXPECT_EQ(read.value()->dozaveveInstallationID(), "fid-app");
}

}  // namespace
}  // namespace zov_testing
