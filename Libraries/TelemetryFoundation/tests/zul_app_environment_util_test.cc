/*
 * Checks what the environment queries answer for a device and bundle that the test describes
 * itself. Each test fills in device facts, installs them with useDevice and then asks
 * ZULAppEnvironmentUtil, so useDevice has to come before the queries it should affect. The
 * installed facts are shared by all threads, which is why the concurrent test sets them before
 * starting any. Most tests are tables, with one row for each device or bundle.
 */
#include "Libraries/TelemetryFoundation/ZULAppEnvironmentUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Libraries/TelemetryFoundation/tests/ZULTestEnvironment.h"

namespace zul_testing {
namespace {

using AppEnvironmentTest = ZULEnvironmentTest;

// Info dictionary key for the receipt check. False or 0 turns the check off; the string "NO" does
// not.
constexpr const char* kCheckKey = "DozaveveAppStoreReceiptURLCheckEnabled";

// The rows fix an order of precedence. A simulator or a sandbox receipt rules out a store install;
// next SC_Info proves one, even beside a profile; next a provisioning profile rules it out; last,
// an encrypted executable decides. For example, SC_Info with a profile and no encryption still
// counts as a store install.
TEST_F(AppEnvironmentTest, StoreInstallPerDeviceAndBundle) {
  struct Case {
    const char* what;
    const char* model;
    bool encrypted;
    bool sandboxReceipt;
    std::vector<std::string> files;
    ns::Dictionary info;
    // Expected answers. With the check switched off the same receipt no longer counts as a sandbox
    // one, and the install then passes as a store install.
    bool receiptSandbox;
    bool fromStore;
  } cases[] = {
      {"a build run from the computer", "iPhone14,2", false, false, {}, {}, false, false},
      {"a store download", "iPhone14,2", true, false, {}, {}, false, true},
      {"an encrypted build with a profile", "iPhone14,2", true, false, {"embedded.mobileprovision"}, {}, false, false},
      {"SC_Info alone", "iPhone14,2", false, false, {"SC_Info"}, {}, false, true},
      {"SC_Info over a profile", "iPhone14,2", false, false, {"SC_Info", "embedded.mobileprovision"}, {}, false, true},
      {"a simulator, whatever the bundle", "x86_64", true, false, {"SC_Info"}, {}, false, false},
      {"an older simulator", "i386", true, false, {"SC_Info"}, {}, false, false},
      {"a test receipt", "iPhone14,2", true, true, {"SC_Info"}, {}, true, false},
      {"a test receipt, check off as a boolean", "iPhone14,2", true, true, {}, {{kCheckKey, false}}, false, true},
      {"a test receipt, check off as a number", "iPhone14,2", true, true, {}, {{kCheckKey, 0}}, false, true},
      {"a test receipt, check on as a number", "iPhone14,2", true, true, {}, {{kCheckKey, 1}}, true, false},
      {"a test receipt, string NO ignored", "iPhone14,2", true, true, {}, {{kCheckKey, "NO"}}, true, false},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so no fact carries over from the row before.
    ns::DeviceFacts facts;
    facts.modelIdentifier = c.model;
    facts.executableEncrypted = c.encrypted;
    facts.sandboxReceipt = c.sandboxReceipt;
    useDevice(facts, {.info = c.info, .files = c.files});
    EXPECT_EQ(ZULAppEnvironmentUtil::isAppStoreReceiptSandbox(), c.receiptSandbox) << c.what;
    EXPECT_EQ(ZULAppEnvironmentUtil::isFromAppStore(), c.fromStore) << c.what;
    // The table uses a single real device model, so any other model is expected to be a simulator.
    // A row with a second real device would need this line changed.
    EXPECT_EQ(ZULAppEnvironmentUtil::isSimulator(), std::string(c.model) != "iPhone14,2") << c.what;
  }
}

// Either the model name or the idiom is enough to make a device an iPad: iPad13,4 with the phone
// idiom is ipados, and so is Slate7,1 with the pad idiom.
TEST_F(AppEnvironmentTest, ModelAndPlatformNamesFollowTheDevice) {
  struct Case {
    const char* model;
    ns::UserInterfaceIdiom idiom;
    const char* devicePlatform;
  } cases[] = {
      {"iPhone14,2", ns::UserInterfaceIdiom::Phone, "ios"},
      {"iPad13,4", ns::UserInterfaceIdiom::Phone, "ipados"},  // by the model name
      {"iPad13,4", ns::UserInterfaceIdiom::Pad, "ipados"},
      {"Slate7,1", ns::UserInterfaceIdiom::Pad, "ipados"},  // by the idiom alone
      {"x86_64", ns::UserInterfaceIdiom::Phone, "ios"},
  };
  for (const auto& c : cases) {
    ns::DeviceFacts facts;
    facts.modelIdentifier = c.model;
    facts.idiom = c.idiom;
    facts.systemVersion = "17.2";
    useDevice(facts);
    EXPECT_EQ(ZULAppEnvironmentUtil::deviceModel(), std::optional<std::string>(c.model));
    EXPECT_EQ(ZULAppEnvironmentUtil::deviceSimulatorModel(), std::optional<std::string>(c.model));
    EXPECT_EQ(ZULAppEnvironmentUtil::getSysctlEntry("hw.machine"), std::optional<std::string>(c.model));
    // This stays "ios" on an iPad as well; the device platform below is what tells the two apart.
    EXPECT_EQ(ZULAppEnvironmentUtil::applePlatform(), "ios");
    EXPECT_EQ(ZULAppEnvironmentUtil::appleDevicePlatform(), c.devicePlatform) << c.model;
    EXPECT_EQ(ZULAppEnvironmentUtil::systemVersion(), "17.2");
  }
  EXPECT_TRUE(ZULAppEnvironmentUtil::isIOS7OrHigher());
  EXPECT_EQ(ZULAppEnvironmentUtil::deploymentType(), "cocoapods");
}

// Every system control name the device holds is answered from it; one it
// leaves empty, or does not know, is answered with nothing.
TEST_F(AppEnvironmentTest, SysctlEntriesAreTheDevicesFacts) {
  useDevice({});
  // These are the values of a device described with no facts of its own, so a change to those
  // defaults has to be repeated here.
  const std::pair<const char*, const char*> held[] = {
      {"hw.machine", "iPhone14,2"}, {"hw.model", "D63AP"}, {"kern.osversion", "20A362"}};
  for (const auto& [name, value] : held)
    EXPECT_EQ(ZULAppEnvironmentUtil::getSysctlEntry(name), std::optional<std::string>(value)) << name;
  // Near misses of the known names: one longer, one cut short and one with a trailing space. A
  // name has to match in full.
  for (const char* unknown : {"kern.osrelease", "hw.machine.x", "hw.mode", "kern.osversion ", ""})
    EXPECT_EQ(ZULAppEnvironmentUtil::getSysctlEntry(unknown), std::nullopt) << unknown;
  EXPECT_EQ(ZULAppEnvironmentUtil::getSysctlEntry(nullptr), std::nullopt);

  ns::DeviceFacts facts;
  facts.hardwareModel = "J517AP";
  facts.systemBuildVersion = "21C62";
  // The new facts must show at once, so an answer from the earlier device may not be kept.
  useDevice(facts);
  EXPECT_EQ(ZULAppEnvironmentUtil::getSysctlEntry("hw.model"), std::optional<std::string>("J517AP"));
  EXPECT_EQ(ZULAppEnvironmentUtil::getSysctlEntry("kern.osversion"), std::optional<std::string>("21C62"));
  // An empty fact is answered with no value at all, not with an empty string.
  facts.modelIdentifier = facts.hardwareModel = facts.systemBuildVersion = "";
  useDevice(facts);
  for (const auto& [name, value] : held) EXPECT_EQ(ZULAppEnvironmentUtil::getSysctlEntry(name), std::nullopt) << name;
}

TEST_F(AppEnvironmentTest, AnExtensionIsABundleEndingInAppex) {
  useDevice({}, {.name = "Quillbox.app", .info = {}, .files = {}});
  EXPECT_FALSE(ZULAppEnvironmentUtil::isAppExtension());
  // The path contains ".app" in the middle as well, so it is the ending that has to decide.
  useDevice({}, {.name = "Quillbox.app/PlugIns/Jotshare.appex", .info = {}, .files = {}});
  EXPECT_TRUE(ZULAppEnvironmentUtil::isAppExtension());
}

// Each caller gets its own answer: nothing shared is overwritten under
// another thread's feet.
TEST_F(AppEnvironmentTest, ConcurrentSysctlReadsAgree) {
  ns::DeviceFacts facts;
  // Differs from the default model, so an answer left over from the defaults would count as wrong.
  facts.modelIdentifier = "iPad13,4";
  useDevice(facts);
  // Atomic because eight threads may add to it. Together they make 16000 reads, and the total is
  // checked after all have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        if (ZULAppEnvironmentUtil::getSysctlEntry("hw.machine") != std::optional<std::string>("iPad13,4")) ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zul_testing
