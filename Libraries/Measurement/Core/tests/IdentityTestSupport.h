// For the identity tests: stand-ins for the platform's tracking and
// advertising-identifier classes, and the identity over a real persisted
// configuration on a temporary device, on a virtual clock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Libraries/Measurement/Core/MSRIdentity.h"
#include "Libraries/Measurement/Core/MSRIdentitySupport.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Platform/Runtime/Runtime.h"

namespace msr_testing {

// Stand-ins for the platform's tracking and advertising-identifier classes,
// answering the selectors the platform support asks, registered for one
// case.
class PlatformStandIns {
 public:
  PlatformStandIns() {
    auto tracking = std::make_shared<rt::Class>("ATTrackingManager");
    tracking->setMethod("trackingAuthorizationStatus",
                        rt::implementationWithBlock<uint64_t(const rt::Class&)>([this](const rt::Class&) {
                          std::lock_guard lock(mutex_);
                          return status_;
                        }),
                        rt::MethodKind::Class);
    auto manager = std::make_shared<rt::Class>("ASIdentifierManager");
    manager->setMethod("sharedManager",
                       rt::implementationWithBlock<std::shared_ptr<void>(const rt::Class&)>(
                           [this](const rt::Class&) { return instance_; }),
                       rt::MethodKind::Class);
    manager->setMethod("advertisingIdentifier",
                       rt::implementationWithBlock<std::optional<std::string>(const std::shared_ptr<void>&)>(
                           [this](const std::shared_ptr<void>&) {
                             std::lock_guard lock(mutex_);
                             return idfa_;
                           }),
                       rt::MethodKind::Instance);
    rt::registerClass(tracking);
    rt::registerClass(manager);
  }
  ~PlatformStandIns() {
    rt::unregisterClass("ATTrackingManager");
    rt::unregisterClass("ASIdentifierManager");
  }
  void setIDFA(std::optional<std::string> idfa) {
    std::lock_guard lock(mutex_);
    idfa_ = std::move(idfa);
  }
  // The platform's tracking-authorisation status (3, authorized, at first).
  void setStatus(uint64_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }

 private:
  std::mutex mutex_;
  uint64_t status_ = 3;
  std::optional<std::string> idfa_;
  std::shared_ptr<void> instance_ = std::make_shared<int>(0);
};

class MSRIdentityTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    ns::Clock::useVirtual(ns::Date::fromUnixTime(1'700'000'000));
    config_ = MSRPersistedConfig::initWithSuiteName("identity");
  }
  void TearDown() override {
    MSRConsentSettingsUtil::setConsentSettings(std::nullopt);
    ConfigTest::TearDown();
  }
  // Over the platform support itself: the default support's bounded wait
  // has a case of its own, and would make these depend on the machine.
  std::shared_ptr<MSRIdentity> makeIdentity() {
    auto identity = MSRIdentity::initWithPersistedConfig(config_, MSRPlatformIdentitySupport::sharedInstance());
    EXPECT_NE(identity, nullptr);
    return identity;
  }
  std::shared_ptr<MSRPersistedConfig> config_;
};

}  // namespace msr_testing
