/*
 * Keeps the dropped-event counts as a stored window, a start date plus counts per log source, and
 * changes it through handlers passed to the storage. Reporting drops merges new counts into the
 * window. Taking a report swaps in an empty window and combines the old one with the storage
 * sizes, and offering a report merges it back when its upload did not succeed. The storage
 * delegate callbacks feed the first of these paths.
 */
#include "Libraries/EventTransport/ZTCORMetricsController.h"

#include <mutex>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORFlatFileStorage.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Guards sharedController, which can be cleared and made again and so cannot be a plain
// function-local static.
std::mutex sharedMutex;
std::shared_ptr<ZTCORMetricsController> sharedController;

std::shared_ptr<ZTCORMetricsMetadata> freshWindow() {
  return ZTCORMetricsMetadata::metadataWithCollectionStartDate(ns::Date::now(), ZTCORLogSourceMetrics::metrics());
}

void logFetchError(const std::optional<ns::Error>& error) {
  ZTCORLogDebug("Error fetching metrics metadata: %@", error);
}

}  // namespace

std::shared_ptr<ZTCORMetricsController> ZTCORMetricsController::sharedInstance() {
  std::lock_guard lock(sharedMutex);
  if (!sharedController) sharedController = std::make_shared<ZTCORMetricsController>(ZTCORFlatFileStorage::sharedInstance());
  return sharedController;
}

// Code that already holds the old controller keeps using it and its storage; only later
// sharedInstance calls see the new one.
void ZTCORMetricsController::resetSharedInstanceForTesting() {
  std::lock_guard lock(sharedMutex);
  sharedController.reset();
}

// The serial queue runs the follow-up steps of getAndResetMetrics; the handlers themselves are run
// by the storage.
ZTCORMetricsController::ZTCORMetricsController(std::shared_ptr<ZTCORStoragePromiseProtocol> storage)
    : storage_(std::move(storage)), queue_(dispatch::Queue::serial("com.zorori.ZTCORMetricsController")) {}

PRMPromise::Ptr ZTCORMetricsController::logEventsDroppedForReason(int64_t reason, const ZTCOREventSet& events) {
  // Without events there is nothing to add, so the storage is not touched and no window is
  // started.
  if (events.empty()) return PRMPromise::resolvedWith(PRMObject());
  auto counts = ZTCORLogSourceMetrics::metricsWithEvents(events, reason);
  return storage_->fetchAndUpdateMetricsWithHandler(
      [counts](std::shared_ptr<ZTCORMetricsMetadata> stored, std::optional<ns::Error> error) {
        // With no readable window a new one starts now, holding just these counts.
        if (!stored) {
          logFetchError(error);
          return ZTCORMetricsMetadata::metadataWithCollectionStartDate(ns::Date::now(), counts);
        }
        // The start date is carried over, so the window still covers the drops counted earlier.
        return ZTCORMetricsMetadata::metadataWithCollectionStartDate(
            stored->collectionStartDate(), stored->logSourceMetrics()->logSourceMetricsByMergingWithLogSourceMetrics(*counts));
      });
}

PRMPromise::Ptr ZTCORMetricsController::getAndResetMetrics() {
  // A shared slot that carries the old window from the handler to the later step. The handler has
  // finished before that step runs, so the slot needs no lock.
  auto previous = std::make_shared<std::shared_ptr<ZTCORMetricsMetadata>>();
  auto storage = storage_;
  auto queue = queue_;
  return storage_
      ->fetchAndUpdateMetricsWithHandler(
          [previous](std::shared_ptr<ZTCORMetricsMetadata> stored, std::optional<ns::Error> error) {
            if (!stored) logFetchError(error);
            *previous = std::move(stored);
            return freshWindow();
          })
      ->then(queue, [previous, storage, queue](const PRMObject&) {
        // By now the fresh window has been stored, so although this call is rejected, a later one
        // finds a window to report.
        if (!*previous) {
          return PRMObject(ns::Error(kZTCORMetricsControllerErrorDomain, -1,
                                     {{ns::kLocalizedFailureReasonErrorKey, "No metrics metadata was stored."}}));
        }
        return PRMObject(storage->fetchStorageMetadata()->then(queue, [previous](const PRMObject& sizes) {
          auto storageMetadata = sizes.object<ZTCORStorageMetadata>();
          // Missing sizes do not cost the report its counts: both become 0, and transportBytes
          // then leaves the storage sizes out.
          if (!storageMetadata) storageMetadata = ZTCORStorageMetadata::metadataWithCurrentCacheSize(0, 0);
          return PRMObject(ZTCORMetrics::metricsWithMetricsMetadata(**previous, *storageMetadata));
        }));
      });
}

PRMPromise::Ptr ZTCORMetricsController::offerMetrics(std::shared_ptr<ZTCORMetrics> metrics) {
  if (!metrics) return PRMPromise::resolvedWith(PRMObject());
  return storage_->fetchAndUpdateMetricsWithHandler(
      [metrics](std::shared_ptr<ZTCORMetricsMetadata> stored, std::optional<ns::Error> error) {
        auto offered = metrics->logSourceMetrics() ? metrics->logSourceMetrics() : ZTCORLogSourceMetrics::metrics();
        if (stored) {
          // Returning the stored window unchanged drops the offered report. With a window starting
          // at 1000, a report from 900 is merged and moves the start back to 900, an equal start
          // is merged too, and one from 1100 is ignored.
          if (metrics->collectionStartDate() > stored->collectionStartDate()) return stored;
          return ZTCORMetricsMetadata::metadataWithCollectionStartDate(
              metrics->collectionStartDate(), stored->logSourceMetrics()->logSourceMetricsByMergingWithLogSourceMetrics(*offered));
        }
        logFetchError(error);
        // With no window to join, the report becomes the window itself, provided its start is not
        // in the future; otherwise an empty window starts now and the offered counts are not kept.
        if (metrics->collectionStartDate() <= ns::Date::now()) {
          return ZTCORMetricsMetadata::metadataWithCollectionStartDate(metrics->collectionStartDate(), offered);
        }
        return freshWindow();
      });
}

void ZTCORMetricsController::storageDidRemoveExpiredEvents(ZTCORStorageProtocol&, const ZTCOREventSet& events) {
  // The returned promise is not awaited, so the storage carries on while the counts are being
  // written.
  logEventsDroppedForReason(kZTCORDropReasonExpired, events);
}

void ZTCORMetricsController::storageDidDropEvent(ZTCORStorageProtocol&, const std::shared_ptr<ZTCOREvent>& event) {
  if (!event) return;
  logEventsDroppedForReason(kZTCORDropReasonStoreFull, ZTCOREventSet{event});
}

const bool ZTCORMetricsController::runtimeClass_ = rt::registerClassMembers<ZTCORMetricsController>(
    {rt::objectMember("storage_", &ZTCORMetricsController::storage_),
     rt::objectMember("queue_", &ZTCORMetricsController::queue_)});
