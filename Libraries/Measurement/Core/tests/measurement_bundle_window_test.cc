// Bundling on the real database, read back with sqlite3, gzip and protoc:
// the previous bundle's window each bundle names, and when an ad
// impression is refused.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/tests/BundleTestSupport.h"

namespace {

using msr_testing::BundleTest;

class MSRMeasurementBundleWindowTest : public BundleTest {};

constexpr double kHour = 1699999200.0;  // 2023-11-14 22:00:00 UTC, the hour of kNow

// Stored app metadata that lost one of the times (or both) still gives the
// server a window: a missing start falls back to the end.
TEST_F(MSRMeasurementBundleWindowTest, ThePreviousStartFallsBackToThePreviousEnd) {
  struct Case {
    const char* what;
    const char* start;  // last_bundle_start_timestamp stored before the next bundle
    const char* end;
    const char* previousStart;  // in the next bundle, "" for none
    const char* previousEnd;
  } cases[] = {
      {"both kept", "1699999201.0", "1699999202.5", "1699999201000", "1699999202500"},
      {"no start", "0", "1699999202.5", "1699999202500", "1699999202500"},
      {"a negative start", "-1", "1699999202.5", "1699999202500", "1699999202500"},
      {"no end", "1699999201.0", "0", "1699999201000", ""},
      {"neither", "0", "0", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    store({event("a", kHour + 1), event("b", kHour + 2.5)});
    ASSERT_EQ(bundleAll(), 1);
    sql(std::string("UPDATE app_metadata SET last_bundle_start_timestamp = ") + c.start +
        ", last_bundle_end_timestamp = " + c.end);
    store({event("c", kHour + 3600 + 7)});
    ASSERT_EQ(bundleAll(), 1);
    auto bundles = queued();
    ASSERT_EQ(bundles.size(), 2u);
    auto field = [&](const char* name) {
      return bundles[1].fields.count(name) ? bundles[1].fields[name] : std::string();
    };
    EXPECT_EQ(field("previous_start_timestamp_millis"), c.previousStart);
    EXPECT_EQ(field("previous_end_timestamp_millis"), c.previousEnd);
  }
}

// "ad_impression" is refused where "_ai" is blocklisted, except while only
// internal events are blocklisted: then it goes through as "_ai".
TEST_F(MSRMeasurementBundleWindowTest, AnAdImpressionIsRefusedOnlyWhereTheRulesSay) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string blocked;  // an event configured as blocked, if any
    bool kept;
  } cases[] = {
      {"nothing blocklisted", {}, "", true},
      {"_ai blocked by name", {}, "_ai", false},
      {"ad_impression blocked by name", {}, "ad_impression", false},
      {"internal events blocklisted", {{"measurement.upload.blacklist_internal", "1"}}, "", true},
      {"internal events blocklisted and _ai blocked", {{"measurement.upload.blacklist_internal", "1"}}, "_ai", true},
      {"internal events blocklisted and ad_impression blocked", {{"measurement.upload.blacklist_internal", "1"}},
       "ad_impression", true},
      {"public events blocklisted", {{"measurement.upload.blacklist_public", "1"}}, "", false},
      {"both blocklisted",
       {{"measurement.upload.blacklist_internal", "1"}, {"measurement.upload.blacklist_public", "1"}},
       "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    configure(c.settings, c.blocked.empty() ? "" : "event_config { name: \"" + c.blocked + "\" field_2: true } ");
    monitor_.clear();
    store({event("ad_impression", kHour + 3, {{"ad_platform", MSRValue::initWithString("x")}})});
    EXPECT_TRUE(step());
    auto bundles = queued();
    ASSERT_EQ(bundles.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(bundles[0].eventNames(), std::vector<std::string>{"_ai"});
    }
    EXPECT_EQ(monitor_.contains(23099), !c.kept);
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events"), "0");
  }
}

}  // namespace
