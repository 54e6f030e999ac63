// How the measurement flags read what the server sends: intervals as whole
// milliseconds, and the six switches the experiments answer first, each
// under its own short name, both ways round. Configurations are
// protoc-encoded and applied to a real database.
#include "Libraries/Measurement/Storage/tests/RemoteConfigTestSupport.h"

namespace msr_testing {
namespace {

class RemoteConfigFlagReadingTest : public RemoteConfigTest {};

// The text is cut to its whole milliseconds before it becomes seconds and
// before the bounds are checked: a fraction never rounds up, and never
// carries a value past a bound it reaches.
TEST_F(RemoteConfigFlagReadingTest, IntervalsAreReadInWholeMilliseconds) {
  struct Case {
    const char* key;
    const char* text;
    double (MSRRemoteConfig::*read)() const;
    double expected;
  } cases[] = {
      {"measurement.network.network_timeout", "45678.9", &MSRRemoteConfig::networkTimeout, 45.678},
      {"measurement.config.cache_time", "86400000.9", &MSRRemoteConfig::remoteConfigCacheTimeInterval, 86400},
      {"measurement.psm_retry_interval", "1800000.4", &MSRRemoteConfig::PSMRetryInterval, 1800},
      {"measurement.session.default_minimum_interval", "-0.9", &MSRRemoteConfig::sessionDefaultMinimumInterval, 0},
      {"measurement.ad_id_cache_time", "1.9", &MSRRemoteConfig::adIDCacheTime, 0.001},
      {"measurement.upload.retry_time", "59999.9", &MSRRemoteConfig::uploadingRetryInterval, 1800},
  };
  makeRemoteConfig();
  std::string fields;
  for (const auto& c : cases) fields += setting(c.key, c.text);
  ASSERT_TRUE(apply(appConfig(fields + setting("measurement.upload.max_bundles_created_per_iteration", "2999.9"))));
  for (const auto& c : cases) EXPECT_EQ((remoteConfig_.get()->*c.read)(), c.expected) << c.key << " " << c.text;
  EXPECT_EQ(remoteConfig_->maxBundlesCreatedPerIteration(), 2) << "2.999 s, its whole part";
}

TEST_F(RemoteConfigFlagReadingTest, EachExperimentFlagOverridesItsSettingBothWays) {
  struct Override {
    const char* key;
    const char* experimentFlag;
    bool (MSRRemoteConfig::*read)() const;
  } overrides[] = {
      {"measurement.collection.efficient_engagement_reporting_enabled", "efficient_engagement_reporting_enabled",
       &MSRRemoteConfig::efficientEngagementReportingEnabled},
      {"measurement.collection.redundant_engagement_removal_enabled", "redundant_engagement_removal_enabled",
       &MSRRemoteConfig::redundantEngagementRemovalEnabled},
      {"measurement.network.background_session_enabled", "network_background_session_enabled",
       &MSRRemoteConfig::isNetworkBackgroundSessionEnabled},
      {"measurement.persistent_config_in_application_support_enabled",
       "persistent_config_in_application_support_enabled",
       &MSRRemoteConfig::persistentConfigInApplicationSupportEnabled},
      {"measurement.session_stitching_token_enabled", "session_stitching_token_feature_enabled",
       &MSRRemoteConfig::sessionStitchingTokenFeatureEnabled},
      {"measurement.skan.update_conversion_value_enabled", "skan_update_conversion_value_feature_enabled",
       &MSRRemoteConfig::SKANUpdateConversionValueEnabled},
  };
  for (bool experiment : {true, false}) {
    SCOPED_TRACE(experiment ? "the experiment says yes" : "the experiment says no");
    auto manager = std::make_shared<ScriptedManager>();
    makeRemoteConfig(manager);
    std::string fields;
    for (const auto& o : overrides) fields += setting(o.key, experiment ? "0" : "1");
    ASSERT_TRUE(apply(appConfig(fields)));
    ASSERT_TRUE(manager->client);
    // Without a flag the setting answers.
    for (const auto& o : overrides) EXPECT_EQ((remoteConfig_.get()->*o.read)(), !experiment) << o.key;
    for (const auto& o : overrides) manager->client->setFlag(o.experimentFlag, ns::Value(experiment ? 1 : 0));
    for (const auto& o : overrides) EXPECT_EQ((remoteConfig_.get()->*o.read)(), experiment) << o.experimentFlag;
  }
}

}  // namespace
}  // namespace msr_testing
