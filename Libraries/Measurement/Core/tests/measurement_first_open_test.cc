// The app's own lifecycle on the virtual clock with the real database:
// first open and its user properties, the session start, engagement, the
// ad-network registration, app and system updates, a prewarmed launch and
// the first open after a data reset. A relaunch is a new engine over the
// same device.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "Libraries/Measurement/Core/VOZIzizuzove.h"
#include "Libraries/Measurement/Core/tests/LaunchTestSupport.h"
#include "Libraries/Measurement/Storage/MSRKeychainWrapper.h"
#include "Platform/Foundation/Device.h"
#include "Platform/StoreKit/AdNetwork.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Scene.h"

namespace msr_testing {
namespace {

// The fixture drives one engine through its launches and reads the outcome back from the stored
// events and user properties. Work on the engine is posted to its worker queue and flushed before
// anything is read, since an event counts here only once it is in the database. The second helper
// below edits process-wide device facts, so a test that uses it sets them anew for each case.
class MSRMeasurementFirstOpenTest : public FirstLaunchTest {
 protected:
  // Reports a first open again on the running engine, as after an install
  // with these facts: the stored "_fot" and "_fi" go first.
  LaunchedEvent firstOpenAgain() {
    // Both deletes and the report run in one block on the worker, so nothing else on that queue
    // can see the properties half removed. The result is the newest "_f", because earlier ones
    // stay in the database; with none stored the caller gets an empty event, not a crash.
    onWorker([&] {
      ns::Error error;
      engine_->database()->deleteUserAttributeWithName("_fot", &error);
      engine_->database()->deleteUserAttributeWithName("_fi", &error);
      engine_->reportFirstOpenOnWorkerQueue();
    });
    flush();
    auto all = events("_f");
    return all.empty() ? LaunchedEvent{} : all.back();
  }
  void setOriginalVersion(const std::string& version) {
    // The facts are copied, changed in one field and written back whole, so the other device facts
    // keep their values.
    auto facts = ns::Device::current().facts();
    facts.originalAppVersion = version;
    ns::Device::current().setFacts(facts);
  }
};

TEST_F(MSRMeasurementFirstOpenTest, FirstOpenThenASecondStartAfterAnUpdate) {
  // The registration counter is static and outlives a single test, so the checks compare against
  // this starting value instead of a fixed number.
  const size_t registrations = sk::AdNetwork::registrationCount();
  MSRAnalytics::setDeferredAnalyticsCollection(ns::Value(true));
  launch(kTenTwenty);

  // The value is in milliseconds and rounded up to the hour, 1700043600000 (10:20) to
  // 1700046000000 (11:00), while the time it was set is in seconds and exact. The config keeps the
  // unrounded first open time.
  auto fot = property("_fot");
  ASSERT_NE(fot, nullptr);
  EXPECT_EQ(fot->value().int64Value(), 1700046000000) << "11:00:00 of the same day";
  EXPECT_EQ(fot->lastSetTimestamp(), kTenTwenty);
  auto fi = property("_fi");
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(fi->value().int64Value(), 1);
  EXPECT_EQ(config_->firstOpenTimestampMilliseconds(), 1700043600000);

  EXPECT_EQ(names(), (std::vector<std::string>{"_f", "_s", "_e"}));
  auto f = events("_f").at(0);
  EXPECT_EQ(f.timestampMillis, 1700043600000);
  EXPECT_EQ(f.params["_pfo"], "0");
  EXPECT_EQ(f.params["_uwa"], "0");
  EXPECT_EQ(f.params["_dac"], "1");
  EXPECT_EQ(f.params["_o"], "auto");
  EXPECT_FALSE(f.has("_et")) << "efficient engagement is off";
  EXPECT_FALSE(f.has("_pzmp"));
  auto s = events("_s").at(0);
  // The session ID is the start time in whole seconds: 1700043600000 ms gives "1700043600". The
  // later launch, 7200 seconds on, gives "1700050800" in the same way.
  EXPECT_EQ(s.params["_sid"], "1700043600");
  EXPECT_EQ(s.params["_sno"], "1");
  auto e = events("_e").at(0);
  EXPECT_EQ(e.params["_et"], "1");
  EXPECT_EQ(e.timestampMillis, 1700043600000);
  EXPECT_EQ(sk::AdNetwork::registrationCount(), registrations + 1);
  // The event itself said "_pfo" 0, yet the count now reads "1": the event carries the count from
  // before this open, and the open then stores its own.
  EXPECT_EQ(engine_->previousFirstOpenCount(), std::optional<std::string>("1")) << "the stored first open counts";
  EXPECT_FALSE(config_->loadTimestampValue()) << "the load time is used up";

  // A later launch of another version on another system: no first open,
  // "_fot" untouched, a new session, and both updates.
  config_->setAppVersion("1.0");
  config_->setOSVersion("15.0");
  // Only the stored versions were changed, before the engine goes away. The next launch finds
  // "1.0" and "15.0" there, differing from the running versions, and reports them as the previous
  // ones.
  quit();
  launch(kTenTwenty + 7200);
  EXPECT_EQ(events("_f").size(), 1u);
  EXPECT_EQ(property("_fot")->value().int64Value(), 1700046000000);
  EXPECT_EQ(property("_fot")->lastSetTimestamp(), kTenTwenty);
  auto sessions = events("_s");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].params["_sid"], "1700050800");
  EXPECT_EQ(sessions[1].params["_sno"], "2");
  auto au = events("_au");
  ASSERT_EQ(au.size(), 1u);
  EXPECT_EQ(au[0].params["_pv"], "1.0");
  // The launch writes the running version over the stored one. The third launch relies on this: it
  // finds equal versions and logs no further update.
  EXPECT_EQ(config_->appVersion(), std::optional<std::string>("2.3.4"));
  auto ou = events("_ou");
  ASSERT_EQ(ou.size(), 1u);
  EXPECT_EQ(ou[0].params["_po"], "15.0");
  EXPECT_EQ(sk::AdNetwork::registrationCount(), registrations + 1) << "only a first open registers";

  // Nothing changed since: no further update events.
  quit();
  launch(kTenTwenty + 9000);
  EXPECT_EQ(events("_au").size(), 1u);
  EXPECT_EQ(events("_ou").size(), 1u);
}

TEST_F(MSRMeasurementFirstOpenTest, FirstOpenParametersFollowTheInstallAndTheFlags) {
  launch(kTenTwenty);
  ASSERT_EQ(events("_f").size(), 1u);
  // In each row, et tells whether "_f" itself carries "_et", and engagement whether a separate
  // "_e" is logged along with it.
  struct Case {
    const char* what;
    std::optional<std::string> keychainCount;
    std::string originalVersion;
    const char* settings;
    const char* fi;
    const char* uwa;
    const char* pfo;
    bool et;
    bool engagement;
  } cases[] = {
      {"the first version installed", std::nullopt, "", "", "1", "0", "0", false, true},
      {"an update installed over an older version", std::nullopt, "1.0", "", "0", "1", "0", false, true},
      {"a reinstall (keychain count 1)", "1", "1.0", "", "1", "0", "1", false, true},
      {"efficient engagement", std::nullopt, "",
       "settings { name: \"measurement.collection.efficient_engagement_reporting_enabled\" value: \"1\" }", "1",
       "0", "0", true, true},
      {"redundant engagement removal", std::nullopt, "",
       "settings { name: \"measurement.collection.redundant_engagement_removal_enabled\" value: \"1\" }", "1", "0",
       "0", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each reported first open leaves a count in the keychain, so a row without a count has to
    // delete it; otherwise "_pfo" would show the open of the row before.
    if (c.keychainCount) {
      MSRKeychainWrapper::upsertKeychainValue(*c.keychainCount, "_pfo", kBundleIdentifier);
    } else {
      MSRKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", kBundleIdentifier);
    }
    setOriginalVersion(c.originalVersion);
    // A row without a flag still applies a config, with a setting no check depends on. The last
    // row expects no "_et", so it also relies on the flag of the row before being gone.
    applyConfig(*c.settings ? c.settings : "settings { name: \"test.unused\" value: \"1\" }");
    // Events pile up over the rows, so the engagement check needs the count from just before this
    // row's open.
    size_t engagements = events("_e").size();
    auto f = firstOpenAgain();
    EXPECT_EQ(f.params["_pfo"], c.pfo);
    EXPECT_EQ(f.params["_uwa"], c.uwa);
    EXPECT_EQ(std::to_string(property("_fi")->value().int64Value()), c.fi);
    EXPECT_EQ(f.has("_et"), c.et);
    auto e = events("_e");
    // This must stop the test on a mismatch, since the next line takes the last "_e" as the one
    // belonging to this open. That event has "_fr" exactly when "_f" has "_et".
    ASSERT_EQ(e.size(), engagements + (c.engagement ? 1 : 0));
    if (c.engagement) { EXPECT_EQ(e.back().has("_fr"), c.et); }
  }
}

// Adds the switch to the inherited Info.plist values. It is a fixture of its own because info() is
// fixed per fixture; the tests of the base class do not run again under it.
class MSRMeasurementFirstOpenOptOutTest : public MSRMeasurementFirstOpenTest {
 protected:
  ns::Dictionary info() override {
    auto info = MSRMeasurementFirstOpenTest::info();
    info["ZORORI_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED"] = ns::Value(false);
    return info;
  }
};

TEST_F(MSRMeasurementFirstOpenOptOutTest, TheInfoPlistSwitchKeepsTheAppFromRegistering) {
  const size_t registrations = sk::AdNetwork::registrationCount();
  launch(kTenTwenty);
  // The first open is still logged with the switch off: only the registration is held back.
  EXPECT_EQ(events("_f").size(), 1u);
  EXPECT_EQ(sk::AdNetwork::registrationCount(), registrations);
  EXPECT_EQ(countOf(23217), 1);
}

TEST_F(MSRMeasurementFirstOpenTest, APrewarmedLaunchStartsItsSessionWithTheFirstScene) {
  launch(kTenTwenty);
  const size_t sessions = events("_s").size();
  // This call only arms the wait for a scene. The launch has already logged a session of its own,
  // hence the comparison with the count taken above.
  onWorker([&] { engine_->reportSessionStartWhenSceneWillConnectOnWorkerQueue(); });
  EXPECT_EQ(events("_s").size(), sessions) << "no session before a scene";
  ui::Application::shared().connectScene(std::make_shared<ui::Scene>("first"));
  flush();
  EXPECT_EQ(events("_s").size(), sessions + 1);
  ui::Application::shared().connectScene(std::make_shared<ui::Scene>("second"));
  flush();
  EXPECT_EQ(events("_s").size(), sessions + 1) << "only the first scene starts one";
}

TEST_F(MSRMeasurementFirstOpenTest, AResetWhileEnabledIsFollowedByAFirstOpenNamingThePreviousApp) {
  launch(kTenTwenty);
  // The app ID the configure step last persisted.
  config_->setAppIDFromZMP(std::string(kAppID));
  // The clock moves an hour so that the new events can be told from the old: the reset's open must
  // be stamped 1700047200000, not 1700043600000.
  ns::Clock::useVirtual(ns::Date::fromUnixTime(kTenTwenty + 3600));
  const size_t opensBefore = events("_f").size();
  ASSERT_EQ(opensBefore, 1u);
  MSRAnalytics::resetAnalyticsData();
  flush();
  // In the same launch, with nothing else asked of the engine: the wiped
  // database holds the reset install's first open and its new session.
  auto f = events("_f");
  // There was one "_f" before the reset and there is one after it, so the size shows that the old
  // event was wiped, and the timestamp below that this one is new.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].params["_pzmp"], kAppID);
  // The count is kept in the keychain, not in the database, so it survives the wipe.
  EXPECT_EQ(f[0].params["_pfo"], "1") << "the first install's open counts";
  EXPECT_EQ(f[0].timestampMillis, static_cast<int64_t>((kTenTwenty + 3600) * 1000));
  auto s = events("_s");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].params["_sid"], std::to_string(static_cast<int64_t>(kTenTwenty + 3600)));
}

// The listeners hear of the engine's own events as of the app's, once.
TEST_F(MSRMeasurementFirstOpenTest, ListenersHearTheFirstOpenAndTheSessionStartOnce) {
  // The listener shares ownership of the list, so the list lives as long as the listener does, and
  // the mutex covers calls from another thread.
  auto heard = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  // Has to be added before the launch, because the events it waits for are logged during it.
  auto token = MSRAnalytics::addLogEventListener([heard](std::shared_ptr<MSREvent> event) {
    std::lock_guard lock(heard->first);
    heard->second.push_back(event->name());
  });
  launch(kTenTwenty);
  std::lock_guard lock(heard->first);
  for (const char* name : {"_f", "_s", "_e"}) {
    EXPECT_EQ(std::count(heard->second.begin(), heard->second.end(), name), 1) << name;
  }
  MSRAnalytics::removeLogEventListener(token);
}

TEST_F(MSRMeasurementFirstOpenTest, TheSessionTimeOutReachesTheSessionReporter) {
  launch(kTenTwenty);
  VOZIzizuzove::setSessionTimeoutInterval(120);
  // The setter is static and hands the value on through the worker, so the reporter is read only
  // after a flush.
  flush();
  EXPECT_EQ(engine_->sessionReporter()->timeoutSessionInterval(), 120);
}

TEST_F(MSRMeasurementFirstOpenTest, RoundingUpToTheNextHour) {
  struct Case {
    int64_t in, out;
  } cases[] = {{1700043600000, 1700046000000}, {1700046000000, 1700049600000}, {0, 3600000},
               {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()}};
  // A time already on the hour still moves on: 1700046000000 gives 1700049600000, and 0 gives
  // 3600000. The largest int64 comes back unchanged, as adding up to an hour to it would overflow.
  for (const auto& c : cases) EXPECT_EQ(MSRMeasurement::timestampMillisRoundedUpToNextHour(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace msr_testing
