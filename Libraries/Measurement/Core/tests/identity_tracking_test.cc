// What the identity hands the server about tracking and sessions: the
// coding of the platform's tracking-authorisation status, the gate that
// keeps the advertising identifier unread without authorisation, and the
// session-stitching token, which ties an expired session to the next one
// and no other two.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Core/testing/MSRMeasurementTesting.h"
#include "Libraries/Measurement/Core/tests/IdentityTestSupport.h"
#include "Libraries/Measurement/Storage/testing/MSRRemoteConfigTesting.h"
#include "Platform/Foundation/Device.h"

namespace {

using msr_testing::MSRIdentityTest;
using msr_testing::PlatformStandIns;

constexpr const char* kIDFA = "11111111-2222-3333-4444-555555555555";

TEST_F(MSRIdentityTest, TrackingStatusIsCodedForTheServer) {
  PlatformStandIns platform;
  struct Case {
    uint64_t platformStatus;
    uint64_t coded;
  } cases[] = {
      {0, 4},  // not determined
      {1, 1},  // restricted
      {2, 2},  // denied
      {3, 3},  // authorized
      {4, 5},  // a status this system does not know
      {~uint64_t{0}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platformStatus);
    platform.setStatus(c.platformStatus);
    auto identity = makeIdentity();
    EXPECT_TRUE(identity->iOS14OrAbove());
    EXPECT_EQ(identity->appleConsentStatus(), c.coded);
  }
}

// Without the platform's classes the device's facts give the advertising
// identifier and the tracking status; a status without an identifier is
// no facility at all.
TEST_F(MSRIdentityTest, WithoutThePlatformClassesTheDeviceFactsAnswer) {
  struct Case {
    const char* what;
    std::optional<std::string> identifier;
    std::optional<int64_t> status;
    uint64_t coded;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, 6},
      {"a status alone", std::nullopt, 3, 6},
      {"an identifier alone", kIDFA, std::nullopt, 5},
      {"not determined", kIDFA, 0, 4},
      {"restricted", kIDFA, 1, 1},
      {"denied", kIDFA, 2, 2},
      {"authorized", kIDFA, 3, 3},
      {"a status this system does not know", kIDFA, 7, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto facts = ns::Device::current().facts();
    facts.advertisingIdentifier = c.identifier;
    facts.trackingAuthorizationStatus = c.status;
    ns::Device::current().setFacts(facts);
    config_->setHashedResettableDeviceID(std::nullopt);
    auto identity = makeIdentity();
    EXPECT_EQ(identity->appleConsentStatus(), c.coded);
    EXPECT_EQ(identity->hasLimitedAdTracking(), c.identifier.has_value());
    EXPECT_EQ(identity->resettableDeviceID(), c.identifier);
    EXPECT_EQ(identity->hashedResettableDeviceID(),
              c.identifier ? msr_MD5String(*c.identifier) : std::optional<std::string>());
  }
}

TEST_F(MSRIdentityTest, WithTheGateOnlyAnAuthorizedAppReadsTheAdvertisingIdentifier) {
  PlatformStandIns platform;
  platform.setIDFA(kIDFA);
  struct Case {
    const char* what;
    bool gate;
    uint64_t platformStatus;
    bool read;
  } cases[] = {
      {"gate on, not determined", true, 0, false},
      {"gate on, restricted", true, 1, false},
      {"gate on, denied", true, 2, false},
      {"gate on, authorized", true, 3, true},
      {"gate off, denied", false, 2, true},
      {"gate off, not determined", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MSRMeasurementSetRemoteConfigForTesting(
        MSRRemoteConfigWithSettingsForTesting({{"measurement.attmas_gate", c.gate ? "1" : "0"}}));
    platform.setStatus(c.platformStatus);
    config_->setHashedResettableDeviceID(std::nullopt);
    auto identity = makeIdentity();
    EXPECT_EQ(identity->resettableDeviceID(), c.read ? std::optional<std::string>(kIDFA) : std::nullopt);
    EXPECT_EQ(identity->hashedResettableDeviceID(),
              c.read ? msr_MD5String(kIDFA) : std::optional<std::string>()) << "nothing of it is kept";
  }
  MSRMeasurementSetRemoteConfigForTesting(nullptr);
}

// From the token of one call to the next call's: kept within a session and
// from an expired session into the one after it, new for any other.
TEST_F(MSRIdentityTest, TheStitchingTokenDoesNotSurviveIntoAnotherSession) {
  struct Case {
    const char* what;
    int64_t session;
    bool expired;
    int64_t nextSession;
    bool nextExpired;
    bool kept;
  } cases[] = {
      {"the same session", 1, false, 1, false, true},
      {"the next session, the first never expired", 1, false, 2, false, false},
      {"the next session after the first expired", 1, true, 2, false, true},
      {"a session skipped after an expiry", 1, true, 3, false, false},
      {"the next session, itself expired", 1, true, 2, true, false},
      {"an earlier session number", 2, false, 1, false, false},
      {"the session expired", 1, false, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto identity = makeIdentity();
    auto first = identity->sessionStitchingTokenWithSessionNumber(c.session, c.expired, true);
    auto next = identity->sessionStitchingTokenWithSessionNumber(c.nextSession, c.nextExpired, true);
    ASSERT_TRUE(first && next);
    EXPECT_EQ(*next == *first, c.kept);
  }
}

TEST_F(MSRIdentityTest, ResetsInPlaceTakeEffectBeforeTheNextRead) {
  auto identity = makeIdentity();
  auto token = identity->sessionStitchingTokenWithSessionNumber(1, false, true);
  std::string ephemeral = identity->ephemeralAppInstanceID();
  identity->resetSessionStitchingTokenOnWorkerQueue();
  identity->resetEphemeralAppInstanceIDOnWorkerQueue();
  EXPECT_NE(identity->sessionStitchingTokenWithSessionNumber(1, false, true), token);
  EXPECT_NE(identity->ephemeralAppInstanceID(), ephemeral);
}

}  // namespace
