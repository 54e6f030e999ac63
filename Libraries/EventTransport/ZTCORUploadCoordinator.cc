/*
 * Decides when uploaders are asked to send: a repeating timer offers the registered targets, and a
 * forced request names one. Both paths end in uploadTargets, which looks the uploaders up in the
 * registrar and calls them on the serial coordination queue. Lifecycle calls start and stop the
 * timer through blocks on that same queue, so a stop followed by a start takes effect in that
 * order.
 */
#include "Libraries/EventTransport/ZTCORUploadCoordinator.h"

#include <algorithm>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORPlatform.h"
#include "Libraries/EventTransport/ZTCORReachability.h"
#include "Libraries/EventTransport/ZTCORRegistrar.h"
#include "Platform/Runtime/ClassMembers.h"

std::shared_ptr<ZTCORUploadCoordinator> ZTCORUploadCoordinator::sharedInstance() {
  static const auto coordinator = [] {
    auto made = std::make_shared<ZTCORUploadCoordinator>();
    // startTimer calls shared_from_this, which needs an owning shared_ptr, so the constructor
    // could not call it.
    made->startTimer();
    return made;
  }();
  return coordinator;
}

ZTCORUploadCoordinator::ZTCORUploadCoordinator()
    : coordinationQueue_(dispatch::Queue::serial("com.zorori.ZTCORUploadCoordinator")),
      registrar_(ZTCORRegistrar::sharedInstance()),
      application_(ZTCORApplication::sharedApplication()) {}

ZTCORUploadCoordinator::~ZTCORUploadCoordinator() {
  if (timer_) timer_->cancel();
}

void ZTCORUploadCoordinator::forceUploadForTarget(ZTCORUploadTargetID target) {
  auto self = shared_from_this();
  coordinationQueue_->async([self, target] {
    ZTCORLogDebug("Forcing an upload of target %ld", static_cast<long>(target));
    // uploadTargets queues a second block, so the upload follows work already waiting on this
    // queue. Offline, the no-network bit stays set beside the high-priority one, and the request
    // ends there without a retry.
    self->uploadTargets({target}, uploadConditions() | ZTCORUploadConditionHighPriority);
  });
}

ZTCORUploadConditions ZTCORUploadCoordinator::uploadConditions() {
  uint32_t flags = ZTCORReachability::currentFlags();
  // Reachability is tested first, so an unreachable cellular link counts as no network rather than
  // mobile data.
  if (!ZTCORReachabilityIsReachable(flags)) return ZTCORUploadConditionNoNetwork;
  if (ZTCORReachabilityIsCellular(flags)) return ZTCORUploadConditionMobileData;
  return ZTCORUploadConditionWifiData;
}

void ZTCORUploadCoordinator::uploadTargets(const std::vector<ZTCORUploadTargetID>& targets,
                                           ZTCORUploadConditions conditions) {
  auto self = shared_from_this();
  coordinationQueue_->async([self, targets, conditions] {
    if (conditions & ZTCORUploadConditionNoNetwork) return;
    // Looked up when the block runs, not when it was queued, so an uploader removed in between is
    // not called.
    auto uploaders = self->registrar_->targetToUploader();
    for (ZTCORUploadTargetID target : targets) {
      auto found = uploaders.find(static_cast<int32_t>(target));
      if (found != uploaders.end() && found->second) found->second->uploadTarget(static_cast<int32_t>(target), conditions);
    }
  });
}

void ZTCORUploadCoordinator::startTimer() {
  std::weak_ptr<ZTCORUploadCoordinator> weak = shared_from_this();
  coordinationQueue_->async([weak] {
    auto self = weak.lock();
    // The check runs on the queue, so of two starts in a row the second finds the timer the first
    // one made.
    if (!self || self->timer_) return;
    self->timer_ = dispatch::TimerSource::create(self->coordinationQueue_);
    self->timer_->setTimer(dispatch::timeAfter(kFirstFireNanos), kTimerIntervalNanos, kTimerLeewayNanos);
    // The coordinator owns the timer and the timer its handler; a strong capture here would keep
    // them all alive.
    self->timer_->setEventHandler([weak] {
      if (auto coordinator = weak.lock()) coordinator->timerFired();
    });
    ZTCORLogDebug("%@", "Upload timer started");
    self->timer_->resume();
  });
}

void ZTCORUploadCoordinator::stopTimer() {
  if (!timer_) return;
  timer_->cancel();
  // startTimer makes a new timer only when this pointer is null, so without the reset a later
  // start would do nothing.
  timer_.reset();
}

void ZTCORUploadCoordinator::timerFired() {
  if (application_ && application_->isRunningInBackground()) return;
  ZTCORUploadConditions conditions = uploadConditions();
  ZTCORLogDebug("%@", "Upload timer fired");
  std::vector<ZTCORUploadTargetID> targets;
  for (const auto& [target, uploader] : registrar_->targetToUploader()) targets.push_back(target);
  uploadTargets(targets, conditions);
}

void ZTCORUploadCoordinator::signalToStoragesToCheckExpirations() {
  std::vector<std::shared_ptr<ZTCORStorageProtocol>> distinct;
  for (const auto& [target, storage] : registrar_->targetToStorage()) {
    // Start-up registers one store for targets 999 to 1003, so those five table entries yield a
    // single sweep.
    if (storage && std::find(distinct.begin(), distinct.end(), storage) == distinct.end()) distinct.push_back(storage);
  }
  for (const auto& storage : distinct) storage->checkForExpirations();
}

std::shared_ptr<ZTCORStorageProtocol> ZTCORUploadCoordinator::storageForTarget(ZTCORUploadTargetID target) {
  auto storages = registrar_->targetToStorage();
  auto found = storages.find(target);
  return found == storages.end() ? nullptr : found->second;
}

void ZTCORUploadCoordinator::appWillForeground(const std::shared_ptr<ZTCORApplicationProtocol>&) {
  startTimer();
  signalToStoragesToCheckExpirations();
}

void ZTCORUploadCoordinator::appWillBackground(const std::shared_ptr<ZTCORApplicationProtocol>&) {
  auto self = shared_from_this();
  coordinationQueue_->async([self] { self->stopTimer(); });
}

void ZTCORUploadCoordinator::appWillTerminate(const std::shared_ptr<ZTCORApplicationProtocol>&) {
  auto self = shared_from_this();
  // Waits for the stop, so the timer is gone on return; calling this from the coordination queue
  // itself would deadlock.
  coordinationQueue_->sync([self] { self->stopTimer(); });
}

const bool ZTCORUploadCoordinator::runtimeClass_ = rt::registerClassMembers<ZTCORUploadCoordinator>(
    {rt::objectMember("coordinationQueue_", &ZTCORUploadCoordinator::coordinationQueue_),
     rt::objectMember("timer_", &ZTCORUploadCoordinator::timer_),
     rt::objectMember("registrar_", &ZTCORUploadCoordinator::registrar_),
     rt::objectMember("application_", &ZTCORUploadCoordinator::application_)});
