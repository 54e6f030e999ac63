// The application facts the sessions part reads: the run environment from
// the process environment, the versions from Info.plist, and the device
// facts reported by their system-control names.
#include <gtest/gtest.h>

#include "Libraries/EventTransport/Sessions/ApplicationInfo.h"
#include "Libraries/EventTransport/Sessions/ZOVSESUtilities.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace {

// The environment is handed in as a map, so the cases need not alter the real environment of the
// process. Leaving info out stands for an app without an Info.plist.
ApplicationInfo makeInfo(std::map<std::string, std::string> environment, std::optional<ns::Dictionary> info = {}) {
  return ApplicationInfo("1:123:ios:abc", std::make_shared<NetworkInfo>(), std::move(environment), std::move(info));
}

// Blanks around the value are trimmed and its case is ignored before it is compared, so "  STAGING
// \t" gives staging. A blank inside stays, so "stag ing" matches no name and falls back to prod.
TEST(SessionsApplicationInfoTest, RunEnvironmentIsOneOfThreeNamesElseProd) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "prod"},       {"staging", "staging"}, {"  STAGING \t", "staging"}, {"AutoPush", "autopush"},
      {"prod", "prod"},             {"", "prod"},           {"test", "prod"},            {"stag ing", "prod"},
      {"staging\n", "prod"},  // a line break is not a blank
  };
  for (const auto& [value, expected] : cases) {
    std::map<std::string, std::string> environment{{"HOME", "/home/someone"}};
    // Without a value the variable is not set at all, which is a different input from the empty
    // string, though both end as prod.
    if (value) environment[kApplicationInfoRunEnvironmentVariable] = *value;
    EXPECT_EQ(makeInfo(environment).environment(), expected) << value.value_or("(none)");
  }
  EXPECT_EQ(makeInfo({}).environment(), "prod");
}

TEST(SessionsApplicationInfoTest, VersionsAreInfoPlistStringsElseEmpty) {
  ApplicationInfo full = makeInfo({}, ns::Dictionary{{"CFBundleVersion", ns::Value("118")},
                                                     {"CFBundleShortVersionString", ns::Value("2.4")}});
  EXPECT_EQ(full.appBuildVersion(), "118");
  EXPECT_EQ(full.appDisplayVersion(), "2.4");
  EXPECT_EQ(full.appID(), "1:123:ios:abc");

  // The number 118 is not turned into text: a value of the wrong type counts as missing.
  ApplicationInfo wrongType = makeInfo({}, ns::Dictionary{{"CFBundleVersion", ns::Value(118)}});
  EXPECT_EQ(wrongType.appBuildVersion(), "");
  EXPECT_EQ(wrongType.appDisplayVersion(), "");
  for (const auto& missing : {makeInfo({}), makeInfo({}, ns::Dictionary{})}) {
    EXPECT_EQ(missing.appBuildVersion(), "");
    EXPECT_EQ(missing.appDisplayVersion(), "");
  }
}

TEST(SessionsApplicationInfoTest, SystemControlNamesReadTheDeviceFacts) {
  ns::DeviceFacts facts;
  facts.modelIdentifier = "iPad13,4";
  facts.hardwareModel = "J517AP";
  facts.systemBuildVersion = "21C62";
  ns::testing::TemporaryDevice device(facts);
  EXPECT_EQ(ZOVSESSysctlString("hw.machine"), "iPad13,4");
  EXPECT_EQ(ZOVSESSysctlString("hw.model"), "J517AP");
  EXPECT_EQ(ZOVSESSysctlString("kern.osversion"), "21C62");
  // Names must match exactly: a trailing space or a missing last letter is enough to get no value.
  for (const char* unknown : {"kern.osrelease", "", "hw.machine ", "hw.mode"})
    EXPECT_EQ(ZOVSESSysctlString(unknown), std::nullopt) << unknown;

  // An empty fact is reported as no value, not as an empty string. The facts change while the
  // device is in place, so each lookup has to read them afresh.
  facts.hardwareModel = facts.systemBuildVersion = "";
  device.device().setFacts(facts);
  EXPECT_EQ(ZOVSESSysctlString("hw.model"), std::nullopt);
  EXPECT_EQ(ZOVSESSysctlString("kern.osversion"), std::nullopt);
}

}  // namespace
