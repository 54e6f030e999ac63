/*
 * Turns the network flags reported for one host into a status and passes changes on to a weakly
 * held delegate. start obtains a handle through the function record, attaches flagsChanged with
 * the checker as its context, and schedules the handle on the main run loop. Each report then runs
 * through flagsChanged, reachabilityFlagsChanged and statusForFlags, and only a status unlike the
 * stored one goes further. A non-null handle marks the checker as running until stop gives it
 * back.
 */
#include "Libraries/TelemetryFoundation/ZULReachabilityChecker.h"

#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kService = "[ZULReachability]";

std::string code(long number) { return ns::format("I-REA%06ld", number); }

const char* statusName(ZULReachabilityStatus status) {
  switch (status) {
    case kZULReachabilityUnknown: return "Unknown";
    case kZULReachabilityNotReachable: return "Disconnected";
    // Wi-Fi and cellular share this name; the numeric status logged beside it tells them apart.
    default: return "Connected";
  }
}

void flagsChanged(net::ReachabilityRef, net::ReachabilityFlags flags, void* info) {
  static_cast<ZULReachabilityChecker*>(info)->reachabilityFlagsChanged(flags);
}

}  // namespace

const ZULReachabilityApi* ZULDefaultReachabilityApi() {
  static const ZULReachabilityApi api = {
      net::reachabilityCreateWithName, net::reachabilitySetCallback, net::reachabilityScheduleWithRunLoop,
      net::reachabilityUnscheduleFromRunLoop, net::reachabilityRelease};
  return &api;
}

std::unique_ptr<ZULReachabilityChecker> ZULReachabilityChecker::initWithReachabilityDelegate(
    std::weak_ptr<ZULReachabilityDelegate> delegate, const std::string& host) {
  if (host.empty()) {
    ZULLoggerLogError(kService, false, code(902001), "Invalid host specified");
    return nullptr;
  }
  return std::unique_ptr<ZULReachabilityChecker>(new ZULReachabilityChecker(std::move(delegate), host));
}

ZULReachabilityChecker::ZULReachabilityChecker(std::weak_ptr<ZULReachabilityDelegate> delegate, std::string host)
    : reachabilityApi_(ZULDefaultReachabilityApi()), host_(std::move(host)) {
  setReachabilityDelegate(std::move(delegate));
}

ZULReachabilityChecker::~ZULReachabilityChecker() {
  // Dropped before stop, so that a flags report arriving during the teardown finds no delegate to
  // hand a dying checker to.
  reachabilityDelegate_.reset();
  stop();
}

bool ZULReachabilityChecker::start() {
  // A second start while running skips the setup, logs again and returns true.
  if (!reachability_) {
    reachability_ = reachabilityApi_->createWithNameFn(host_.c_str());
    if (!reachability_) return false;
    net::ReachabilityContext context{this};
    bool ok = reachabilityApi_->setCallbackFn(reachability_, flagsChanged, &context) &&
              reachabilityApi_->scheduleWithRunLoopFn(reachability_, dispatch::RunLoop::main());
    if (!ok) {
      // Releasing and clearing the handle leaves the checker stopped, so a later start begins
      // afresh.
      reachabilityApi_->releaseFn(reachability_);
      reachability_ = nullptr;
      ZULLoggerLogError(kService, false, code(902002), "Failed to start reachability handle");
      return false;
    }
  }
  ZULLoggerLogDebug(kService, false, code(902003), "Monitoring the network status");
  return true;
}

void ZULReachabilityChecker::stop() {
  if (!reachability_) return;
  // statusForFlags never yields Unknown, so after a restart the first report counts as a change
  // even if the network is as before. The delegate is not told of this reset.
  reachabilityStatus_ = kZULReachabilityUnknown;
  reachabilityApi_->unscheduleFromRunLoopFn(reachability_, dispatch::RunLoop::main());
  reachabilityApi_->releaseFn(reachability_);
  reachability_ = nullptr;
}

void ZULReachabilityChecker::setReachabilityApi(const ZULReachabilityApi* api) {
  // A handle has to be unscheduled and released through the record that made it, so the record is
  // fixed while a handle exists.
  if (reachability_) {
    ZULLoggerLogError(kService, false, code(902000),
                      "Cannot change reachability API while reachability is running. Call stop first.");
    return;
  }
  reachabilityApi_ = api;
}

void ZULReachabilityChecker::setReachabilityDelegate(std::weak_ptr<ZULReachabilityDelegate> delegate) {
  // Every ZULReachabilityDelegate conforms: there is nothing to refuse.
  reachabilityDelegate_ = std::move(delegate);
}

ZULReachabilityStatus ZULReachabilityChecker::statusForFlags(net::ReachabilityFlags flags) {
  const bool wwan = flags & net::kReachabilityFlagIsWWAN;
  if (!(flags & net::kReachabilityFlagReachable)) return kZULReachabilityNotReachable;
  if (!(flags & net::kReachabilityFlagConnectionRequired)) {
    return wwan ? kZULReachabilityViaCellular : kZULReachabilityViaWifi;
  }
  // Reachable with ConnectionRequired alone gives NotReachable; adding ConnectionOnDemand gives
  // ViaWifi, or ViaCellular with IsWWAN; adding InterventionRequired too gives NotReachable again.
  if (!(flags & (net::kReachabilityFlagConnectionOnTraffic | net::kReachabilityFlagConnectionOnDemand))) {
    return kZULReachabilityNotReachable;
  }
  if (flags & net::kReachabilityFlagInterventionRequired) return kZULReachabilityNotReachable;
  return wwan ? kZULReachabilityViaCellular : kZULReachabilityViaWifi;
}

void ZULReachabilityChecker::reachabilityFlagsChanged(net::ReachabilityFlags flags) {
  ZULReachabilityStatus status = statusForFlags(flags);
  if (status == reachabilityStatus_) return;
  ZULLoggerLogDebug(kService, false, code(902004), "Network status has changed. Code:%@, status:%@",
                    static_cast<long>(status), statusName(status));
  // Stored before the delegate is called, so a delegate that reads reachabilityStatus() sees the
  // new value.
  reachabilityStatus_ = status;
  if (auto delegate = reachabilityDelegate_.lock()) delegate->reachabilityStatusChanged(*this, status);
}

const bool ZULReachabilityChecker::runtimeClass_ = rt::registerClassMembers<ZULReachabilityChecker>(
    {rt::objectMember("reachabilityDelegate_", &ZULReachabilityChecker::reachabilityDelegate_)});
