// Analytics switched off for good ("deactivated") counts as the app's own
// explicit choice, wherever it is given and whatever else is set: the
// default app's data-collection switch then does not reach analytics.
#include <gtest/gtest.h>

#include "Libraries/TelemetryCore/VOZIzizuzoveConfiguration.h"
#include "Libraries/TelemetryCore/tests/VIDUveTest.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace zov_testing {
namespace {

using OptionsExplicitAnalyticsTest = VIDUveTest;

// The key that both tests put either into the options dictionary or into the app's Info.plist.
constexpr const char* kDeactivated = "DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED";

TEST_F(OptionsExplicitAnalyticsTest, DeactivatedAloneIsExplicit) {
  const ns::Value yes(true), no(false);
  struct Case {
    const char* what;
    ns::Dictionary options;
    ns::Dictionary info;
    bool explicitlySet;
  } cases[] = {
      {"deactivated in the options", {{kDeactivated, yes}}, {}, true},
      {"deactivated in Info.plist", {}, {{kDeactivated, yes}}, true},
      {"deactivated as 1", {{kDeactivated, ns::Value(int64_t{1})}}, {}, true},
      {"deactivation switched off", {{kDeactivated, no}}, {}, false},
      {"deactivation switched off in Info.plist", {}, {{kDeactivated, no}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The app and its Info.plist must be in place before the options are asked, because the
    // switches combine the options' own dictionary with the main bundle's.
    useApp(c.info);
    REVUvevivo options(c.options);
    EXPECT_EQ(options.isAnalyticsCollectionExplicitlySet(), c.explicitlySet);
    // Each row expected to be explicit here is a deactivated one, so collection must be off in it;
    // for the other rows the condition is false whatever collection says.
    EXPECT_FALSE(options.isAnalyticsCollectionEnabled() && c.explicitlySet);
  }
}

TEST_F(OptionsExplicitAnalyticsTest, TheDataCollectionSwitchLeavesDeactivatedAnalyticsAlone) {
  for (bool deactivated : {true, false}) {
    SCOPED_TRACE(deactivated ? "deactivated" : "not deactivated");
    boot({});
    // Both rounds start from the same ready-made options, so the deactivated key is the only
    // difference between them.
    ns::Dictionary dictionary = optionsWithAppID("1:123:ios:abc")->optionsDictionary();
    if (deactivated) dictionary.set(kDeactivated, ns::Value(true));
    auto app = VIDUve::initInstanceWithName("__VIDUVE_DEFAULT", REVUvevivo(dictionary));
    int switched = 0;
    // Observing starts after the app is made, so only what the switch below posts is counted. The
    // callback holds a reference to a local counter, so the observer is removed before the round
    // ends.
    auto token = ns::NotificationCenter::defaultCenter().addObserver(
        kVOZIzizuzoveConfigurationSetEnabledNotification, nullptr, nullptr,
        [&switched](const ns::Notification&) { ++switched; });
    app->setDataCollectionDefaultEnabled(true);
    ns::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(switched, deactivated ? 0 : 1);
  }
}

}  // namespace
}  // namespace zov_testing
