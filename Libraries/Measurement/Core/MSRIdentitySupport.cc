/*
 * Answers questions about the advertising identifier and the tracking authorisation by looking
 * platform classes and their selectors up by name, with the device's facts as the substitute where
 * a class is absent. The default support forwards to a platform support that it finds through the
 * same registry, where a static initialiser here enters it. The identifier read alone takes a
 * longer way: it runs as a block on a serial queue while the caller waits on a condition variable.
 * A count of started calls, compared with the count of finished ones in the shared state, tells
 * the caller whether its answer is in.
 */
#include "Libraries/Measurement/Core/MSRIdentitySupport.h"

#include <chrono>

#include "Platform/Foundation/Device.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kTrackingManager = "ATTrackingManager";
constexpr const char* kIdentifierManager = "ASIdentifierManager";

// Null stands for two cases, no such class and a class that does not answer "sharedManager".
// Callers that treat them differently look the class up again themselves.
std::shared_ptr<void> identifierManager() {
  auto cls = rt::classFromString(kIdentifierManager);
  if (!cls) return nullptr;
  auto shared = rt::functionOf<std::shared_ptr<void>(const rt::Class&)>(
      rt::methodImplementation(*cls, "sharedManager", rt::MethodKind::Class));
  return shared ? shared(*cls) : nullptr;
}

// Without the platform's classes the device's facts answer: the
// identifier and the status a phone would give (none when unset).
std::optional<std::string> deviceAdvertisingIdentifier() {
  return ns::Device::current().facts().advertisingIdentifier;
}
std::optional<int64_t> deviceTrackingStatus() { return ns::Device::current().facts().trackingAuthorizationStatus; }

// The platform support is found by name like the platform's own classes,
// so a program without it simply has none.
class PlatformIdentitySupportClass : public rt::Class {
 public:
  PlatformIdentitySupportClass() : rt::Class(kMSRPlatformIdentitySupportClassName, {"sharedInstance"}) {}
  std::shared_ptr<MSRIdentitySupport> sharedInstance() const { return MSRPlatformIdentitySupport::sharedInstance(); }
};

const bool registered = [] {
  rt::registerClass(std::make_shared<PlatformIdentitySupportClass>());
  return true;
}();

}  // namespace

std::shared_ptr<MSRPlatformIdentitySupport> MSRPlatformIdentitySupport::sharedInstance() {
  static const auto instance = std::make_shared<MSRPlatformIdentitySupport>();
  return instance;
}

bool MSRPlatformIdentitySupport::hasAppDataConsentStatus() {
  return rt::classFromString(kTrackingManager) != nullptr || deviceTrackingStatus().has_value();
}

// All bits set means that no status could be had, and it lies far outside the small numbers of
// real answers. A device status of 3 comes back as 3, an unset one as the all-ones value.
uint64_t MSRPlatformIdentitySupport::appDataConsentStatus() {
  auto cls = rt::classFromString(kTrackingManager);
  if (!cls) {
    auto status = deviceTrackingStatus();
    return status ? static_cast<uint64_t>(*status) : ~uint64_t{0};
  }
  auto status = rt::functionOf<uint64_t(const rt::Class&)>(
      rt::methodImplementation(*cls, "trackingAuthorizationStatus", rt::MethodKind::Class));
  return status ? status(*cls) : ~uint64_t{0};
}

bool MSRPlatformIdentitySupport::hasLimitedAdTracking() {
  return identifierManager() != nullptr || deviceAdvertisingIdentifier().has_value();
}

// Once the class exists the device's facts are no longer consulted: a null manager or an
// unanswered selector gives false. The platform's flag says that tracking is enabled, hence the
// negation.
bool MSRPlatformIdentitySupport::limitedAdTracking() {
  auto cls = rt::classFromString(kIdentifierManager);
  auto manager = identifierManager();
  if (!cls) {
    // A device that tracks nothing answers the all-zero identifier.
    auto identifier = deviceAdvertisingIdentifier();
    return identifier && *identifier == "00000000-0000-0000-0000-000000000000";
  }
  if (!manager) return false;
  auto enabled = rt::functionOf<bool(const std::shared_ptr<void>&)>(
      rt::methodImplementation(*cls, "isAdvertisingTrackingEnabled", rt::MethodKind::Instance));
  return enabled ? !enabled(manager) : false;
}

std::optional<std::string> MSRPlatformIdentitySupport::resettableDeviceID() {
  auto cls = rt::classFromString(kIdentifierManager);
  if (!cls) return deviceAdvertisingIdentifier();
  auto manager = identifierManager();
  if (!manager) return std::nullopt;
  auto identifier = rt::functionOf<std::optional<std::string>(const std::shared_ptr<void>&)>(
      rt::methodImplementation(*cls, "advertisingIdentifier", rt::MethodKind::Instance));
  return identifier ? identifier(manager) : std::nullopt;
}

std::shared_ptr<MSRDefaultIdentitySupport> MSRDefaultIdentitySupport::sharedInstance() {
  static const auto instance = [] {
    std::shared_ptr<MSRIdentitySupport> platform;
    (void)registered;
    // The cast accepts just the class registered above. If the name is unknown or belongs to
    // another class, `platform` stays null and the support answers false, all ones or none.
    if (auto cls = std::dynamic_pointer_cast<PlatformIdentitySupportClass>(
            rt::classFromString(kMSRPlatformIdentitySupportClassName))) {
      platform = cls->sharedInstance();
    }
    return std::make_shared<MSRDefaultIdentitySupport>(std::move(platform));
  }();
  return instance;
}

MSRDefaultIdentitySupport::MSRDefaultIdentitySupport(std::shared_ptr<MSRIdentitySupport> platform)
    : platform_(std::move(platform)),
      state_(std::make_shared<State>()),
      queue_(dispatch::Queue::serial("MSRDefaultIdentitySupport")) {}

bool MSRDefaultIdentitySupport::hasAppDataConsentStatus() {
  return platform_ ? platform_->hasAppDataConsentStatus() : false;
}

uint64_t MSRDefaultIdentitySupport::appDataConsentStatus() {
  return platform_ ? platform_->appDataConsentStatus() : ~uint64_t{0};
}

bool MSRDefaultIdentitySupport::hasLimitedAdTracking() { return platform_ ? platform_->hasLimitedAdTracking() : false; }

bool MSRDefaultIdentitySupport::limitedAdTracking() {
  if (iOS14OrAbove()) {
    // No identifier counts as limited here, whereas the platform support answers false for it. The
    // question costs a full identifier read, so it may block for the 10 ms and, before a first
    // read has finished, answers true.
    auto identifier = resettableDeviceID();
    return !identifier || *identifier == "00000000-0000-0000-0000-000000000000";
  }
  return platform_ ? platform_->limitedAdTracking() : false;
}

std::optional<std::string> MSRDefaultIdentitySupport::resettableDeviceID() {
  if (!platform_) return std::nullopt;
  uint64_t call;
  {
    std::lock_guard lock(callsMutex_);
    // The third call gets number 3 and waits until three blocks have finished, so an earlier slow
    // block on the serial queue uses up its waiting time as well.
    call = ++startedCalls_;
  }
  // Captures the platform and the state instead of `this`, so the block may outlive the support.
  // The platform is asked before the mutex is taken: a waiter must regain that mutex to time out,
  // and would otherwise be held for as long as the platform takes.
  queue_->async([platform = platform_, state = state_] {
    auto identifier = platform->resettableDeviceID();
    std::lock_guard lock(state->mutex);
    state->lastIdentifier = std::move(identifier);
    ++state->finishedCalls;
    state->changed.notify_all();
  });
  std::unique_lock lock(state_->mutex);
  // The result of the wait is ignored on purpose of the fallback: after a time-out the stored
  // identifier is returned as it stands, which is none until some block has finished.
  state_->changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return state_->finishedCalls >= call; });
  return state_->lastIdentifier;
}

const bool MSRDefaultIdentitySupport::runtimeClass_ = rt::registerClassMembers<MSRDefaultIdentitySupport>(
    {rt::objectMember("platform_", &MSRDefaultIdentitySupport::platform_),
     rt::objectMember("state_", &MSRDefaultIdentitySupport::state_),
     rt::objectMember("queue_", &MSRDefaultIdentitySupport::queue_)});
