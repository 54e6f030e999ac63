// Consent and reset as a device sees them, in the real program
// (tests/measurement_child) over two or three launches on one temporary
// device: the Info.plist's consent defaults, consent given in the start
// options and a reset of the analytics data, judged by what reaches a TLS
// server on 127.0.0.1, each batch read back with gzip and protoc.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "Libraries/Measurement/Core/tests/MeasurementChildTest.h"
#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"

namespace msr_testing {
namespace {

class MeasurementConsentEndToEndTest : public MeasurementChildTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    serve("settings { name: \"test.unused\" value: \"1\" }");
  }

  // Every uploaded bundle so far, in the server's order.
  std::vector<DecodedBundle> uploadedBundles() {
    std::vector<DecodedBundle> out;
    for (auto& batch : capturedBatches(server_->requests())) {
      for (auto& bundle : batch.bundles) out.push_back(std::move(bundle));
    }
    return out;
  }
  // The uploaded bundles from `first` on holding an event named `name`.
  std::vector<DecodedEvent> uploadedEvents(const std::string& name, size_t first = 0) {
    std::vector<DecodedEvent> out;
    auto bundles = uploadedBundles();
    for (size_t b = first; b < bundles.size(); ++b) {
      for (const auto& event : bundles[b].events) {
        if (event.name == name) out.push_back(event);
      }
    }
    return out;
  }
  static std::string field(const DecodedBundle& bundle, const std::string& name) {
    auto found = bundle.fields.find(name);
    return found == bundle.fields.end() ? "" : found->second;
  }

};

// What each Info.plist default lets leave the device, at the first launch
// and the next: the consent signals of every bundle and the identifiers
// analytics storage stands for.
struct DefaultsCase {
  const char* name;
  ns::Dictionary info;
  std::string signals;
  bool identifiers;
};

class MeasurementConsentDefaultsTest : public MeasurementConsentEndToEndTest,
                                       public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(MeasurementConsentDefaultsTest, HoldFromTheFirstLaunchOn) {
  const DefaultsCase& c = GetParam();
  installApp(c.info);
  auto first = runChild({"log", "1", "1", "drain", "id"});
  auto second = runChild({"id", "log", "2", "1", "drain"});
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(first[1], "drained");
  EXPECT_EQ(second[2], "drained");
  if (c.identifiers) {
    EXPECT_NE(first[2], "id none");
    EXPECT_EQ(second[0], first[2]) << "one app instance ID over both launches";
  } else {
    EXPECT_EQ(first[2], "id none");
    EXPECT_EQ(second[0], "id none");
  }
  auto bundles = uploadedBundles();
  ASSERT_FALSE(bundles.empty());
  std::set<std::string> ids;
  for (const auto& bundle : bundles) {
    EXPECT_EQ(field(bundle, "consent_signals"), c.signals) << bundle.text;
    EXPECT_EQ(bundle.fields.count("vendor_device_id"), c.identifiers ? 1u : 0u) << bundle.text;
    EXPECT_EQ(bundle.fields.count("app_instance_id"), c.identifiers ? 1u : 0u) << bundle.text;
    if (c.identifiers) ids.insert(field(bundle, "app_instance_id"));
  }
  if (c.identifiers) {
    EXPECT_EQ(ids, std::set<std::string>{"\"" + first[2].substr(3) + "\""});
  }
  EXPECT_EQ(uploadedEvents("e2e_event").size(), 2u) << "the events themselves are sent either way";
}

INSTANTIATE_TEST_SUITE_P(
    InfoPlist, MeasurementConsentDefaultsTest,
    ::testing::Values(
        DefaultsCase{"NoDefaults", {}, "\"G1--\"", true},
        DefaultsCase{"AnalyticsStorageDenied",
                     {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", false}},
                     "\"G1-0\"",
                     false},
        DefaultsCase{"AdStorageDenied", {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", false}}, "\"G10-\"", true},
        DefaultsCase{"BothGranted",
                     {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", true},
                      {"ZORORI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", true}},
                     "\"G111\"",
                     true}),
    [](const ::testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });

// The Info.plist's "no ad personalisation" default is the user property
// "_npa" = 1 of every bundle, from the first open's on.
TEST_F(MeasurementConsentEndToEndTest, AdPersonalisationOffInTheInfoPlistIsSentFromTheFirstOpenOn) {
  installApp({{"ZORORI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", false}});
  EXPECT_EQ(runChild({"log", "1", "1", "drain"}).back(), "drained");
  EXPECT_EQ(runChild({"log", "2", "1", "drain"}).back(), "drained");
  auto bundles = uploadedBundles();
  ASSERT_FALSE(bundles.empty());
  ASSERT_EQ(uploadedEvents("_f").size(), 1u);
  for (const auto& bundle : bundles) {
    auto npa = bundle.userAttributes.find("_npa");
    EXPECT_TRUE(npa != bundle.userAttributes.end() && npa->second == "1") << bundle.text;
  }
}

// A reset starts the install over at once: a new app instance ID, a first
// open naming the app of the wiped data and a new session, in the same
// launch; the next launch keeps the new ID.
TEST_F(MeasurementConsentEndToEndTest, AResetStartsOverInTheSameLaunch) {
  installApp();
  auto first = runChild({"log", "1", "1", "drain", "id", "reset", "id", "log", "2", "1", "drain"});
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(first[1], "drained");
  EXPECT_EQ(first[3], "reset");
  EXPECT_EQ(first[6], "drained");
  const std::string before = first[2], after = first[4];
  EXPECT_NE(before, "id none");
  EXPECT_NE(after, "id none");
  EXPECT_NE(after, before);
  auto second = runChild({"id"});
  EXPECT_EQ(second, std::vector<std::string>{after});

  auto opens = uploadedEvents("_f");
  ASSERT_EQ(opens.size(), 2u) << "the install's first open and the reset's";
  EXPECT_FALSE(opens[0].params.contains("_pzmp"));
  EXPECT_EQ(opens[1].params["_pzmp"], std::string("\"") + kChildAppID + "\"");
  auto sessions = uploadedEvents("_s");
  // A session's ID is the second it started in, so a reset within the same
  // second may give the new session the old one's ID: count the starts.
  ASSERT_EQ(sessions.size(), 2u) << "a new session after the reset";

  // Each bundle carries the ID of its side of the reset.
  const std::string quotedBefore = "\"" + before.substr(3) + "\"", quotedAfter = "\"" + after.substr(3) + "\"";
  bool afterReset = false;
  for (const auto& bundle : uploadedBundles()) {
    afterReset = afterReset || bundle.text.find("\"_pzmp\"") != std::string::npos;
    EXPECT_EQ(field(bundle, "app_instance_id"), afterReset ? quotedAfter : quotedBefore) << bundle.text;
  }
  EXPECT_TRUE(afterReset);
}

// Consent given in the start options holds for each launch that gives it,
// the same options again at the next launch included; a launch without
// them runs without consent settings.
TEST_F(MeasurementConsentEndToEndTest, ConsentGivenInTheStartOptionsHoldsAtEachLaunchThatGivesIt) {
  installApp();
  const std::vector<std::string> denied{"start-consent", "-", "denied"};
  auto with = [&](std::vector<std::string> commands) {
    commands.insert(commands.begin(), denied.begin(), denied.end());
    return commands;
  };
  EXPECT_EQ(runChild(with({"log", "1", "1", "drain", "id"})), (std::vector<std::string>{"stored 1", "drained", "id none"}));
  const size_t firstLaunch = uploadedBundles().size();
  EXPECT_EQ(runChild(with({"log", "2", "1", "drain", "id"})), (std::vector<std::string>{"stored 2", "drained", "id none"}));
  const size_t secondLaunch = uploadedBundles().size();
  auto third = runChild({"log", "3", "1", "drain", "id"});
  ASSERT_EQ(third.size(), 3u);
  EXPECT_NE(third[2], "id none");

  auto bundles = uploadedBundles();
  ASSERT_GT(firstLaunch, 0u);
  ASSERT_GT(secondLaunch, firstLaunch);
  ASSERT_GT(bundles.size(), secondLaunch);
  for (size_t b = 0; b < bundles.size(); ++b) {
    SCOPED_TRACE(b);
    const bool given = b < secondLaunch;
    EXPECT_EQ(field(bundles[b], "consent_signals"), given ? "\"G1-0\"" : "\"G1--\"") << bundles[b].text;
    EXPECT_EQ(bundles[b].fields.count("app_instance_id"), given ? 0u : 1u) << bundles[b].text;
    EXPECT_EQ(bundles[b].fields.count("vendor_device_id"), given ? 0u : 1u) << bundles[b].text;
  }
}

}  // namespace
}  // namespace msr_testing
