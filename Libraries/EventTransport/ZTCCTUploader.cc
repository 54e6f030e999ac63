/*
 * Turns each request to upload a target into a ZTCCTUploadOperation and keeps the state those
 * operations share. uploadTarget() looks up the target's store, metrics controller and address,
 * then queues the operation; its completion block cancels unforced uploads still waiting if a send
 * was attempted. Operations call back through the metadata provider methods for wait times and
 * keys. Each of the three maps or lists has its own mutex, so callers need not be on the upload
 * queue.
 */
#include "Libraries/EventTransport/ZTCCTUploader.h"

#include "Libraries/EventTransport/ZTCCTUploadOperation.h"
#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCOREndpoints.h"
#include "Libraries/EventTransport/ZTCORRegistrar.h"
#include "Platform/Dispatch/FirstScreen.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Runtime/ClassMembers.h"

std::shared_ptr<ZTCCTUploader> ZTCCTUploader::sharedInstance() {
  static const auto shared = std::make_shared<ZTCCTUploader>();
  return shared;
}

ZTCCTUploader::ZTCCTUploader()
    : uploadOperationQueue_(dispatch::OperationQueue::create()),
      uploadQueue_(dispatch::Queue::serial("com.zorori.ZTCCTUploader")) {
  // One operation at a time, so an upload can be decided on before the next one in the queue
  // starts.
  uploadOperationQueue_->setMaxConcurrentOperationCount(1);
  // An upload's steps are background work the screen never waits for.
  dispatch::markAsUpkeep(*uploadQueue_);
  // Uploads requested before the first screen are accepted, but their steps wait in this queue
  // until it is released.
  dispatch::holdUntilFirstScreen(uploadQueue_);
}

std::optional<ns::URL> ZTCCTUploader::serverURLForTarget(ZTCORUploadTargetID target) {
  return ZTCOREndpoints::uploadURLForTarget(target);
}

void ZTCCTUploader::setUploadURLForTesting(ZTCORUploadTargetID target, ns::URL url) {
  std::lock_guard lock(testURLsMutex_);
  testURLs_[target] = std::move(url);
}

void ZTCCTUploader::uploadTarget(ZTCORUploadTargetID target, ZTCORUploadConditions conditions) {
  auto storage = ZTCORRegistrarStorageForTarget(target);
  if (!storage) {
    ZTCORConsoleLog(1006, ZTCORLogLevelError,
                    "Failed to upload target: %ld - could not find corresponding storage instance.", target);
    return;
  }
  auto metricsController = ZTCORRegistrarMetricsControllerForTarget(target);
  std::optional<ns::URL> url;
  {
    // An address set for testing wins over the endpoint. It is copied under the lock, so a later
    // change does not touch an operation already made.
    std::lock_guard lock(testURLsMutex_);
    auto found = testURLs_.find(target);
    url = found != testURLs_.end() ? std::optional<ns::URL>(found->second) : serverURLForTarget(target);
  }
  // shared_from_this() requires the uploader to be owned by a shared_ptr, as sharedInstance()
  // makes it.
  auto operation = std::make_shared<ZTCCTUploadOperation>(target, conditions, url, uploadQueue_, storage,
                                                          shared_from_this(), metricsController);
  operation->setName(ns::format("ZTCCTUploadOperation(target %ld, conditions %ld)", target, conditions));
  ZTCORLogDebug("Upload operation created: %@, target: %@", operation->name(), target);
  std::weak_ptr<ZTCCTUploader> weakUploader = shared_from_this();
  // Weak because the operation owns this block: a strong pointer would make it keep itself alive.
  std::weak_ptr<ZTCCTUploadOperation> weakOperation = operation;
  operation->setCompletionBlock([weakUploader, weakOperation] {
    auto uploader = weakUploader.lock();
    auto finished = weakOperation.lock();
    if (!uploader || !finished) {
      ZTCORLogDebug("Internal inconsistency: ZTCCTUploader was deallocated during upload.");
      return;
    }
    ZTCORLogDebug("Upload operation finished: %@, uploadAttempted: %@", finished->name(),
                  finished->uploadAttempted() ? "YES" : "NO");
    // The targets queued behind a sent request wait for the next fire.
    if (finished->uploadAttempted()) uploader->cancelQueuedUnforcedOperations();
  });
  {
    std::lock_guard lock(queuedMutex_);
    // Expired and finished entries are dropped on each new upload, which keeps the list from
    // growing for as long as the process runs.
    std::erase_if(queued_, [](const std::weak_ptr<ZTCCTUploadOperation>& weak) {
      auto queued = weak.lock();
      return !queued || queued->isFinished();
    });
    // Listed before it is added to the operation queue, so a completion block that runs in between
    // can already cancel it.
    queued_.push_back(operation);
  }
  uploadOperationQueue_->addOperation(operation);
  ZTCORLogDebug("Upload operation scheduled: %@, operation count: %@", operation->name(),
                static_cast<long>(uploadOperationQueue_->operationCount()));
}

void ZTCCTUploader::cancelQueuedUnforcedOperations() {
  std::lock_guard lock(queuedMutex_);
  for (const auto& weak : queued_) {
    auto queued = weak.lock();
    // The finished operation may still be listed, where cancelling has no effect. One that has
    // just started stops at the isCancelled() checks of uploadChain(), unless it is past them.
    if (queued && !(queued->conditions() & ZTCORUploadConditionHighPriority)) queued->cancel();
  }
}

std::shared_ptr<ZTCORClock> ZTCCTUploader::nextUploadTimeForTarget(ZTCORUploadTargetID target) {
  // Null when no wait was recorded, which readyToUploadTarget() takes as ready.
  std::lock_guard lock(nextUploadTimeMutex_);
  auto found = nextUploadTimeByTarget_.find(target);
  return found == nextUploadTimeByTarget_.end() ? nullptr : found->second;
}

void ZTCCTUploader::setNextUploadTime(std::shared_ptr<ZTCORClock> time, ZTCORUploadTargetID target) {
  std::lock_guard lock(nextUploadTimeMutex_);
  nextUploadTimeByTarget_[target] = std::move(time);
}

std::optional<std::string> ZTCCTUploader::APIKeyForTarget(ZTCORUploadTargetID target) {
  // These three targets share one key; for others the request goes out without the key header.
  if (target == kZTCORTargetFLL || target == kZTCORTargetCSH || target == kZTCORTargetINT) {
    return ZTCOREndpoints::FLLAndCSHAndINTAPIKey();
  }
  return std::nullopt;
}

const bool ZTCCTUploader::runtimeClass_ = rt::registerClassMembers<ZTCCTUploader>(
    {rt::objectMember("uploadOperationQueue_", &ZTCCTUploader::uploadOperationQueue_),
     rt::objectMember("uploadQueue_", &ZTCCTUploader::uploadQueue_)});
