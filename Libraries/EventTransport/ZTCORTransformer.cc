/*
 * Takes an event from a producer through its transformers to the storage of its target.
 * transformEvent opens a background task, wraps the producer's callback so that the task ends
 * after it, and queues the work. Each way out of the queued block either calls that wrapped
 * completion or passes it to the storage. Termination drains the same queue.
 */
#include "Libraries/EventTransport/ZTCORTransformer.h"

#include <mutex>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORRegistrar.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// The send's background task, ended once by whichever comes first: the
// completion or the expiration.
struct SendTask {
  std::mutex mutex;
  uint64_t identifier = 0;

  void end(ZTCORApplicationProtocol& application) {
    uint64_t ending;
    {
      // Taking the identifier and zeroing it under one lock lets only the first of two racing
      // calls get the real value; the later one passes 0. The application is called after the lock
      // is released.
      std::lock_guard lock(mutex);
      ending = identifier;
      identifier = 0;
    }
    application.endBackgroundTask(ending);
  }
};

ns::Error noStorageError(ZTCORUploadTargetID target) {
  // For target 1004 this reads "No storage is registered for target 1004."
  std::string reason = ns::format("No storage is registered for target %ld.", static_cast<long>(target));
  return ns::Error(kZTCORTransformerErrorDomain, kZTCORTransformerNoStorageErrorCode,
                   {{ns::kLocalizedDescriptionKey, reason}});
}

}  // namespace

std::shared_ptr<ZTCORTransformer> ZTCORTransformer::sharedInstance() {
  static const auto transformer = std::make_shared<ZTCORTransformer>(ZTCORApplication::sharedApplication());
  return transformer;
}

ZTCORTransformer::ZTCORTransformer(std::shared_ptr<ZTCORApplicationProtocol> application)
    : eventWritingQueue_(dispatch::Queue::serial("com.zorori.ZTCORTransformer")),
      application_(std::move(application)) {}

void ZTCORTransformer::transformEvent(std::shared_ptr<ZTCOREvent> event, const ZTCOREventTransformers& transformers,
                                      ZTCORStorageProtocol::StoreCompletion onComplete) {
  auto application = application_;
  auto task = std::make_shared<SendTask>();
  uint64_t identifier = application->beginBackgroundTaskWithName(
      "VOVTransformer", [application, task] { task->end(*application); });
  {
    // The identifier is known only once the begin call returns, yet the expiration handler already
    // shares the task, so the write takes the mutex that end() uses.
    std::lock_guard lock(task->mutex);
    task->identifier = identifier;
  }
  ZTCORStorageProtocol::StoreCompletion completion = [application, task, onComplete](bool written,
                                                                                     std::optional<ns::Error> error) {
    // The producer's callback runs before the task is ended, so it is still covered by the task
    // unless that has expired.
    if (onComplete) onComplete(written, error);
    task->end(*application);
  };

  eventWritingQueue_->async([event, transformers, completion] {
    auto transformed = event;
    for (const auto& transformer : transformers) {
      if (!transformer || !transformer->implementsTransformVOVEvent()) {
        ZTCORConsoleLog(1000, ZTCORLogLevelError, "Transformer doesn't implement transformVOVEvent: %@",
                        transformer ? transformer->description() : std::string("(null)"));
        completion(false, std::nullopt);
        return;
      }
      ZTCORLogDebug("Applying a transformer to event %@", transformed);
      transformed = transformer->transformVOVEvent(transformed);
      if (!transformed) {
        completion(false, std::nullopt);
        return;
      }
    }
    auto storages = ZTCORRegistrar::sharedInstance()->targetToStorage();
    // The target is read after the transformers ran, so one that returns an event for another
    // target also changes the storage.
    auto found = storages.find(transformed->target());
    auto storage = found == storages.end() ? nullptr : found->second;
    if (!storage) {
      // Without storage the event cannot be kept; say so rather than leave
      // the producer waiting on a completion that never comes.
      ZTCORLogDebug("No storage is registered for target %ld; the event is not stored.",
                    static_cast<long>(transformed->target()));
      completion(false, noStorageError(transformed->target()));
      return;
    }
    storage->storeEvent(transformed, completion);
  });
}

void ZTCORTransformer::appWillTerminate(const std::shared_ptr<ZTCORApplicationProtocol>&) {
  // The queue is serial, so an empty synchronous block returns only after the blocks queued before
  // it; the storage may still be writing.
  eventWritingQueue_->sync([] {});
}

const bool ZTCORTransformer::runtimeClass_ = rt::registerClassMembers<ZTCORTransformer>(
    {rt::objectMember("eventWritingQueue_", &ZTCORTransformer::eventWritingQueue_),
     rt::objectMember("application_", &ZTCORTransformer::application_)});
