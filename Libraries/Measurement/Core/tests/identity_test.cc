// The identity over a real persisted configuration on a temporary device:
// version fields, the advertising-identifier rules with stand-ins for the
// platform's classes, the consent rules and the short-lived tokens.
#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

#include "Libraries/Measurement/Core/MSRIdentifiers.h"
#include "Libraries/Measurement/Core/MSRIdentity.h"
#include "Libraries/Measurement/Core/MSRIdentitySupport.h"
#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Core/tests/IdentityTestSupport.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/Runtime.h"

namespace {

using msr_testing::MSRIdentityTest;
using msr_testing::PlatformStandIns;

constexpr const char* kZero = "00000000-0000-0000-0000-000000000000";

TEST_F(MSRIdentityTest, VersionFieldsOfTheBundleVersion) {
  struct Case {
    const char* version;
    std::optional<int64_t> major, minor, release;
    bool logged;
  } cases[] = {
      {"1.2.3.4", 1, 2, 3, false},
      {"1a2", 12, std::nullopt, std::nullopt, true},
      {"", std::nullopt, std::nullopt, std::nullopt, false},
      {"7..x", 7, 0, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    installMainBundle(ns::Dictionary{{"CFBundleIdentifier", "com.example.notes"},
                                     {"CFBundleVersion", c.version},
                                     {"CFBundleShortVersionString", "3.1"}});
    // Forgets the messages of the case before, so that 20002 is judged for this version alone.
    monitor_.clear();
    auto identity = makeIdentity();
    EXPECT_EQ(identity->appVersionMajor(), c.major);
    EXPECT_EQ(identity->appVersionMinor(), c.minor);
    EXPECT_EQ(identity->appVersionRelease(), c.release);
    // The displayed version comes from CFBundleShortVersionString, so it stays "3.1" however badly
    // CFBundleVersion reads.
    EXPECT_EQ(identity->appVersion(), "3.1");
    EXPECT_EQ(identity->appID(), "com.example.notes");
    EXPECT_EQ(monitor_.contains(20002), c.logged);
  }
}

// Follows one identity through a first identifier, its loss and a different one. The clock is
// moved by two seconds before a fresh read is expected, because answers are cached for a short
// time.
TEST_F(MSRIdentityTest, AdvertisingIdentifierRules) {
  PlatformStandIns platform;
  auto identity = makeIdentity();
  std::string first = *identity->appInstanceID();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(identity->appleConsentStatus(), 3u);

  platform.setIDFA("11111111-2222-3333-4444-555555555555");
  ns::Clock::advance(2);
  EXPECT_EQ(identity->resettableDeviceID(), "11111111-2222-3333-4444-555555555555");
  // The first identifier ever seen keeps the app instance ID, no marker.
  EXPECT_EQ(identity->appInstanceID(), first);
  // What is persisted is the MD5 of the identifier, and later identifiers are judged against it.
  EXPECT_EQ(config_->hashedResettableDeviceID(), msr_MD5String("11111111-2222-3333-4444-555555555555"));
  EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());

  // The all-zero identifier is never hashed and clears the cached one.
  platform.setIDFA(kZero);
  ns::Clock::advance(2);
  EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
  // The stored hash outlives the loss of the identifier. That is why the "AAAAAAAA" identifier
  // further down still counts as a change from the "11111111" one, although there was none in
  // between.
  EXPECT_EQ(config_->hashedResettableDeviceID(), msr_MD5String("11111111-2222-3333-4444-555555555555"));
  EXPECT_EQ(identity->appInstanceID(), first);

  // Within the cache time nothing is read again.
  platform.setIDFA("AAAAAAAA-2222-3333-4444-555555555555");
  // The clock has not moved since the last read, so the cached absence is returned and the new
  // identifier goes unnoticed.
  EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
  // A changed identifier: another user as far as ads can tell.
  ns::Clock::advance(2);
  EXPECT_EQ(identity->resettableDeviceID(), "AAAAAAAA-2222-3333-4444-555555555555");
  auto second = identity->appInstanceID();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  // The marker goes with the new app instance ID: it was false after the first identifier and
  // turns true only on the change.
  EXPECT_TRUE(identity->shouldSetLastAdvertisingIDResetUserProperty());
  EXPECT_EQ(identity->hashedResettableDeviceID(), msr_MD5String("AAAAAAAA-2222-3333-4444-555555555555"));
  // While an IDFA is available the IDFV is not given.
  EXPECT_EQ(identity->identifierForVendor(), std::nullopt);
}

TEST_F(MSRIdentityTest, WithoutThePlatformClassesNothingIsRead) {
  auto identity = makeIdentity();
  EXPECT_EQ(identity->appleConsentStatus(), 6u);
  EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
  EXPECT_FALSE(identity->hasLimitedAdTracking());
  EXPECT_EQ(config_->hashedResettableDeviceID(), std::nullopt);
}

TEST_F(MSRIdentityTest, AnalyticsStorageDeniedKeepsNoIdentifiers) {
  installMainBundle(ns::Dictionary{{"CFBundleIdentifier", "com.example.notes"}});
  auto identity = makeIdentity();
  // The identifiers have to exist before consent is withdrawn; otherwise the empty answers below
  // would prove nothing.
  ASSERT_TRUE(identity->appInstanceID());
  auto vendor = identity->identifierForVendor();
  ASSERT_TRUE(vendor);
  EXPECT_TRUE(ns::Uuid::fromString(*vendor));
  ASSERT_TRUE(identity->sessionStitchingTokenWithSessionNumber(1, false, false));

  // Consent changes after the identity was made, so the same object has to notice it on its next
  // reads.
  MSRConsentSettingsUtil::setConsentSettings(ns::Dictionary{{"analytics_storage", "denied"}});
  EXPECT_EQ(identity->identifierForVendor(), std::nullopt);
  EXPECT_EQ(identity->appInstanceID(), std::nullopt);
  // The ID is erased from the persisted configuration too, not merely withheld by the getter.
  EXPECT_EQ(config_->appInstanceID(), std::nullopt);
  EXPECT_EQ(identity->sessionStitchingTokenWithSessionNumber(1, false, false), std::nullopt);

  // A new identity under denied storage makes no app instance ID either.
  auto later = makeIdentity();
  EXPECT_EQ(config_->appInstanceID(), std::nullopt);
}

TEST_F(MSRIdentityTest, VendorIdentifierIsOnePerVendorAndDevice) {
  installMainBundle(ns::Dictionary{{"CFBundleIdentifier", "com.example.notes"}});
  auto notes = makeIdentity()->identifierForVendor();
  installMainBundle(ns::Dictionary{{"CFBundleIdentifier", "com.example.sketch"}}, "Sketch");
  // Two apps under "com.example" get the same identifier on this device, while "org.other" below
  // gets another.
  EXPECT_EQ(makeIdentity()->identifierForVendor(), notes);
  installMainBundle(ns::Dictionary{{"CFBundleIdentifier", "org.other.notes"}}, "Other");
  auto other = makeIdentity()->identifierForVendor();
  ASSERT_TRUE(other);
  EXPECT_NE(other, notes);
  // The same app that had an identifier at the start gets none once its Info.plist switches
  // collection off.
  installMainBundle(ns::Dictionary{{"CFBundleIdentifier", "com.example.notes"},
                                   {"ZORORI_ANALYTICS_IDFV_COLLECTION_ENABLED", false}});
  EXPECT_EQ(makeIdentity()->identifierForVendor(), std::nullopt);
}

TEST_F(MSRIdentityTest, KeysAndAppIDs) {
  auto identity = makeIdentity();
  config_->setDiversionKey("ABCDEF");
  std::string key = identity->diversionKey();
  // The stored six-character key is not handed out as it is. A five-character one takes its place
  // in the configuration, and the second read returns that same key.
  EXPECT_EQ(key.size(), 5u);
  EXPECT_EQ(config_->diversionKey(), key);
  EXPECT_EQ(identity->diversionKey(), key);

  identity->setAppIDFromZMP("");
  identity->setAppIDFromZMP("1:111:ios:aaa");
  // The first app ID given stays: "1:222:ios:bbb" does not displace "1:111:ios:aaa", and the RiVar
  // ID below keeps its first value in the same way.
  identity->setAppIDFromZMP("1:222:ios:bbb");
  EXPECT_EQ(identity->appIDFromZMP(), "1:111:ios:aaa");
  identity->setAppIDFromRiVar("rivar-1");
  identity->setAppIDFromRiVar("rivar-2");
  EXPECT_EQ(identity->appIDFromRiVar(), "rivar-1");
  EXPECT_TRUE(monitor_.contains(20005));

  std::string ephemeral = identity->ephemeralAppInstanceID();
  EXPECT_EQ(identity->ephemeralAppInstanceID(), ephemeral);
  identity->resetEphemeralAppInstanceID();
  EXPECT_NE(identity->ephemeralAppInstanceID(), ephemeral);
}

// A chain of calls on one identity, each compared with the token of the step before, not with the
// first one. Session 2 keeps the token that session 1 got on expiring, a day without a user ID
// ends it, and the jump from 2 to 4 makes another.
TEST_F(MSRIdentityTest, SessionStitchingToken) {
  auto identity = makeIdentity();
  auto token = identity->sessionStitchingTokenWithSessionNumber(1, false, false);
  ASSERT_TRUE(token);
  struct Step {
    const char* what;
    int64_t session;
    bool expired, userID;
    double advance;
    bool kept;
  } steps[] = {
      {"same session", 1, false, false, 0, true},
      {"the session expired", 1, true, false, 0, false},
      {"the next session after an expired one", 2, false, false, 0, true},
      {"a day later without a user ID", 2, false, false, 86400, false},
      {"a skipped session number", 4, false, true, 0, false},
      {"with a user ID it does not lapse", 4, false, true, 10 * 86400, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Time passes before the call, so a step's advance is the age its token has gained since the
    // step before.
    ns::Clock::advance(s.advance);
    auto next = identity->sessionStitchingTokenWithSessionNumber(s.session, s.expired, s.userID);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next == *token, s.kept);
    token = next;
  }
  identity->resetSessionStitchingToken();
  // The arguments are those of the last step, which kept its token, so only the reset can account
  // for a different one.
  EXPECT_NE(identity->sessionStitchingTokenWithSessionNumber(4, false, true), token);
}

class MSRIdentifiersTest : public MSRIdentityTest {};

TEST_F(MSRIdentifiersTest, DerivedFromTheEnginesIdentity) {
  auto identifiers = MSRIdentifiers::sharedInstance();
  // The counter's starting value is not fixed, so the test relies only on each call adding one.
  int64_t first = std::stoll(identifiers->adEventID());
  EXPECT_EQ(std::stoll(identifiers->adEventID()), first + 1);
  EXPECT_EQ(std::stoll(identifiers->adEventID()), first + 2);
  EXPECT_EQ(identifiers->libraryVersion(), "101600");

  auto identity = makeIdentity();
  // The identifiers look up the identity through the shared engine, so it has to be installed
  // before the app IDs are read.
  MSRMeasurementSetSharedInstanceForTesting(MSRMeasurementForTesting(true, identity));
  monitor_.clear();
  EXPECT_EQ(identifiers->zororiAppID(), std::nullopt);
  EXPECT_EQ(identifiers->analyticsAppID(), std::nullopt);
  // Each of the two lookups without an app ID leaves one message, in the order of the calls.
  EXPECT_EQ(monitor_.codes(), (std::vector<int64_t>{37000, 37005}));
  identity->setAppIDFromRiVar("rivar");
  EXPECT_EQ(identifiers->analyticsAppID(), "rivar");
  identity->setAppIDFromZMP("1:1:ios:1");
  // The ZMP app ID takes precedence over the RiVar one, even though the RiVar one was set earlier.
  EXPECT_EQ(identifiers->analyticsAppID(), "1:1:ios:1");
  EXPECT_EQ(identifiers->appInstanceID(), config_->appInstanceID());
  MSRMeasurementSetSharedInstanceForTesting(nullptr);
}

// A platform call that finishes only when the test lets it.
class SlowPlatform : public MSRIdentitySupport {
 public:
  bool hasAppDataConsentStatus() override { return true; }
  uint64_t appDataConsentStatus() override { return 3; }
  bool hasLimitedAdTracking() override { return true; }
  bool limitedAdTracking() override { return false; }
  std::optional<std::string> resettableDeviceID() override {
    std::unique_lock lock(mutex);
    // Returns at once while released is true. Otherwise it gives up the mutex while it waits,
    // which lets the test change the fields, and the answer is read only after waking.
    changed.wait(lock, [&] { return released; });
    return answer;
  }
  // Guards released and answer once a platform call may be waiting on them.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = true;
  std::string answer = "11111111-1111-1111-1111-111111111111";
};

// Shows that a stuck platform call does not hold up the caller: it gets the last known identifier,
// and the late answer is taken up once the platform returns.
TEST(MSRDefaultIdentitySupportTest, SlowPlatformAnswersTheEarlierIdentifier) {
  auto platform = std::make_shared<SlowPlatform>();
  auto support = std::make_shared<MSRDefaultIdentitySupport>(platform);
  // The first call may itself outlast the wait; it is in once it answers.
  for (int i = 0; i < 100000 && support->resettableDeviceID() != platform->answer; ++i) {
  }
  ASSERT_EQ(support->resettableDeviceID(), "11111111-1111-1111-1111-111111111111");
  {
    // Both fields change under one lock, so no call can return the new answer before the platform
    // is stuck.
    std::lock_guard lock(platform->mutex);
    platform->released = false;
    platform->answer = "22222222-2222-2222-2222-222222222222";
  }
  // The platform is stuck: the caller gets the earlier identifier back, and
  // the call still runs after the caller went on.
  EXPECT_EQ(support->resettableDeviceID(), "11111111-1111-1111-1111-111111111111");
  // Another question to the platform is still answered while the identifier call hangs.
  EXPECT_TRUE(support->limitedAdTracking() == false);
  {
    std::lock_guard lock(platform->mutex);
    platform->released = true;
  }
  // The notification wakes the waiting call, which then finds released true and returns the second
  // identifier.
  platform->changed.notify_all();
  // The late answer arrives on its own time, so the test polls for it, with a bound that turns a
  // lost answer into a failure instead of a hang.
  for (int i = 0; i < 100000 && support->resettableDeviceID() != platform->answer; ++i) {
  }
  EXPECT_EQ(support->resettableDeviceID(), "22222222-2222-2222-2222-222222222222");
  // Without platform support there is nothing to read.
  MSRDefaultIdentitySupport none(nullptr);
  EXPECT_EQ(none.resettableDeviceID(), std::nullopt);
  // With no platform to ask, tracking counts as limited, and the status has all bits set, which is
  // none of the platform's own values.
  EXPECT_TRUE(none.limitedAdTracking());
  EXPECT_EQ(none.appDataConsentStatus(), ~uint64_t{0});
}

}  // namespace
