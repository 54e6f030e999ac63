// The consent chosen at start-up from what is in force, the Info.plist's
// defaults, the facade's stored consent and the consent of the start
// options, with and without the facade in the process; and what the choice
// leaves for the next launch to restore.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRAnalyticsState.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/testing/MSRMeasurementTesting.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Libraries/TelemetryCore/VOZIzizuzoveEntryPoint.h"
#include "Platform/Runtime/Runtime.h"

namespace {

using msr_testing::ConfigTest;

const ns::Dictionary kAnalyticsDenied{{"analytics_storage", "denied"}};
const ns::Dictionary kAnalyticsGranted{{"analytics_storage", "granted"}};
const ns::Dictionary kAdDenied{{"ad_storage", "denied"}};
const ns::Dictionary kBothGranted{{"ad_storage", "granted"}, {"analytics_storage", "granted"}};

// Starts each test from the device and defaults that ConfigTest provides, and removes afterwards
// what lives outside them.
class MeasurementStartConsentTest : public ConfigTest {
 protected:
  // The class registration and the stored consent are not members of the fixture, so they are
  // undone here, before the base class clears away what it set up.
  void TearDown() override {
    rt::unregisterClass(kVOZIzizuzoveClassName);
    MSRAnalytics::clearConsent();
    ConfigTest::TearDown();
  }
};

// Each source has a number, and the lower number wins: 10 for the facade's stored consent, 20 for
// the Info.plist, 30 for the interface, 40 for the start options and 100 for none. A source
// replaces consent of its own rank, so a changed Info.plist default takes effect over an earlier
// one.
TEST_F(MeasurementStartConsentTest, TheHighestRankingSourceWins) {
  struct Case {
    const char* what;
    // Having the facade in the process also changes what survives: consent in force from 30 or 40
    // is dropped, unless this start's options supply it again.
    bool facade;
    int64_t source;                          // in force before
    std::optional<ns::Dictionary> settings;  // in force before
    // A default counts only when it is a real boolean. The text "NO" is ignored, and that case
    // ends with no consent and source 100.
    ns::Dictionary plist;                    // the Info.plist's defaults
    std::optional<ns::Dictionary> stored3P;  // the facade's stored consent
    std::optional<ns::Dictionary> onStart;   // the start options' consent
    std::optional<ns::Dictionary> expected;
    int64_t expectedSource;
  } cases[] = {
      {"nothing anywhere", true, 100, {}, {}, {}, {}, {}, 100},
      {"Info.plist over start options", false, 100, {}, {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", false}},
       {}, kAdDenied, kAnalyticsDenied, 20},
      {"Info.plist over its own earlier source", true, 20, kAnalyticsGranted,
       {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", false}}, {}, {}, kAnalyticsDenied, 20},
      {"Info.plist under the facade's", true, 10, kAnalyticsGranted,
       {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", false}}, kAnalyticsGranted, {}, kAnalyticsGranted, 10},
      {"Info.plist both granted", false, 100, {},
       {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", true}, {"ZORORI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", true}},
       {}, {}, kBothGranted, 20},
      {"a plist value that is not a switch", false, 100, {}, {{"ZORORI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", "NO"}}, {},
       {}, {}, 100},
      {"the facade's stored consent", true, 100, {}, {}, kAdDenied, {}, kAdDenied, 10},
      {"start options, nothing in force", false, 100, {}, {}, {}, kAnalyticsDenied, kAnalyticsDenied, 40},
      {"start options over their own earlier source", false, 40, kAnalyticsGranted, {}, {}, kAnalyticsDenied,
       kAnalyticsDenied, 40},
      {"start options under the interface's", false, 30, kAnalyticsGranted, {}, {}, kAnalyticsDenied,
       kAnalyticsGranted, 30},
      {"with the facade, the interface's goes", true, 30, kAnalyticsDenied, {}, {}, {}, {}, 100},
      {"with the facade, earlier start options go", true, 40, kAnalyticsDenied, {}, {}, {}, {}, 100},
      {"with the facade, this start's options stay", true, 40, kAnalyticsDenied, {}, {}, kAnalyticsDenied,
       kAnalyticsDenied, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The registration is removed and then made again only if the case asks for it, since the case
    // before may have left it in place.
    rt::unregisterClass(kVOZIzizuzoveClassName);
    if (c.facade) rt::registerClass(std::make_shared<rt::Class>(kVOZIzizuzoveClassName, std::vector<std::string>{}));
    // Stored consent from the case before would otherwise compete as a source in this one.
    MSRAnalytics::clearConsent();
    ns::Dictionary info{{"CFBundleIdentifier", "com.tavrix.Quillbox"}};
    for (const auto& [key, value] : c.plist) info.set(key, value);
    installMainBundle(info);
    // The two stored consents are written straight into the defaults under their keys, where the
    // choice below finds them.
    if (c.stored3P) MSRAnalyticsDefaults().setObject(ns::Value(*c.stored3P), "consent_settings_3p");
    if (c.onStart) MSRAnalyticsDefaults().setObject(ns::Value(*c.onStart), "consent_settings_on_start");
    // The settings in force and their source are set as a pair, because the ranking looks at both.
    MSRConsentSettingsUtil::setConsentSettings(c.settings);
    MSRConsentSettingsUtil::setConsentSource(c.source);

    // The choice runs last, once the bundle, the stored consents and the consent in force are all
    // in place.
    MSRMeasurementForTesting(true, nullptr)->setProspectiveConsentSettings();

    EXPECT_EQ(MSRConsentSettingsUtil::consentSettings(), c.expected);
    EXPECT_EQ(MSRConsentSettingsUtil::consentSource(), c.expectedSource);
    // Persistence is checked only where the choice changed something. Under "Info.plist under the
    // facade's" the settings and source 10 stay as they were, so there is nothing new to look for.
    if (c.expected && (c.expected != c.settings || c.expectedSource != c.source)) {
      // Persisted for the next launch, which restores it under its source.
      EXPECT_EQ(MSRAnalytics::persistedConsentSource(), c.expectedSource);
      // The source decides the store: 10 and 20 are kept with the third-party consent, while 40
      // goes to the first-party one.
      EXPECT_EQ(c.expectedSource <= 20 ? MSRAnalytics::consentSettings3P() : MSRAnalytics::consentSettings1P(),
                c.expected);
    }
  }
}

}  // namespace
