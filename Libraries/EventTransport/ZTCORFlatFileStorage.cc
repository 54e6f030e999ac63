/*
 * Keeps events and keyed library data as files, with the work on them queued on one serial queue
 * so that reads, writes and size accounting never overlap. A stored event is archived in memory,
 * checked against the size cap, written, counted by the size tracker and, for the fast tier,
 * followed by a forced upload. Library data takes the same path without the cap. The state touched
 * outside the queue has its own locks: one for the shared instance, one for the delegate. Queued
 * blocks that use the instance hold a strong reference to it, so it must be owned by a shared_ptr.
 */
#include "Libraries/EventTransport/ZTCORFlatFileStorage.h"

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORPlatform.h"
#include "Libraries/EventTransport/ZTCORTransportClasses.h"
#include "Platform/Dispatch/FirstScreen.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Function-local statics are built on first use, so a caller that runs during another file's
// static initialization still finds the mutex and the slot ready.
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ZTCORFlatFileStorage>& sharedSlot() {
  static std::shared_ptr<ZTCORFlatFileStorage> instance;
  return instance;
}

std::string storagePath(const char* directory) {
  std::string path = ZTCORStateDirectoryURL().path() + "/ZTCORFlatFileStorage/" + directory;
  ZTCORCreateDirectory(path);
  return path;
}

// Other errors in this domain carry code -1; code 0 is what tells a full storage apart from them.
ns::Error sizeLimitError() {
  return ns::Error(kZTCORFlatFileStorageErrorDomain, 0,
                   {{ns::kLocalizedFailureReasonErrorKey, "Storage size limit has been reached."}});
}

}  // namespace

std::shared_ptr<ZTCORFlatFileStorage> ZTCORFlatFileStorage::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  if (!sharedSlot()) sharedSlot() = std::make_shared<ZTCORFlatFileStorage>();
  return sharedSlot();
}

// The slot is emptied under the lock, but the wait happens after it is released: a queued block
// that asks for the shared instance would otherwise wait for the lock while this call waits for
// the block. The next sharedInstance() call builds the replacement.
void ZTCORFlatFileStorage::resetSharedInstanceForTesting() {
  std::shared_ptr<ZTCORFlatFileStorage> old;
  {
    std::lock_guard lock(sharedMutex());
    old = std::move(sharedSlot());
  }
  if (old) old->storageQueue_->sync([] {});
}

ZTCORFlatFileStorage::ZTCORFlatFileStorage()
    : storageQueue_(dispatch::Queue::serial("com.zorori.ZTCORFlatFileStorage")),
      uploadCoordinator_(ZTCORUploadCoordinator::sharedInstance()) {
  ZTCORRegisterTransportClasses();
  // Batching and returning stored events grows with what piled up offline
  // (a read and two renames per event each failed upload): the screen never
  // waits for it.
  dispatch::markAsUpkeep(*storageQueue_);
  // Events stored at launch wait in order for the first screen.
  dispatch::holdUntilFirstScreen(storageQueue_);
  // What writes of an earlier run left when it was killed goes first: every
  // write of this storage runs on this queue after it.
  storageQueue_->async([] { removeHiddenLeftovers(); });
}

std::string ZTCORFlatFileStorage::eventDataStoragePath() { return storagePath("vov_event_data"); }
std::string ZTCORFlatFileStorage::batchDataStoragePath() { return storagePath("vov_batch_data"); }
std::string ZTCORFlatFileStorage::libraryDataStoragePath() { return storagePath("vov_library_data"); }

// The tier, expiration and mapping ID are part of the name so that selection and the expiry sweep
// can judge an event without opening its file.
std::string ZTCORFlatFileStorage::pathForTarget(ZTCORUploadTargetID target, const std::string& eventID,
                                                ZTCOREventQoSTier qosTier, ns::Date expirationDate,
                                                const std::string& mappingID) {
  return ns::format("%@/%ld/%@", eventDataStoragePath(), static_cast<long>(target),
                    ZTCOREventFilename(eventID, qosTier, expirationDate, mappingID));
}

// The target is part of the directory name because removal reads it back to learn which event
// directory the files return to.
std::string ZTCORFlatFileStorage::batchPathForTarget(ZTCORUploadTargetID target, int64_t batchID,
                                                     ns::Date expirationDate) {
  return batchDataStoragePath() + "/" + ZTCORBatchDirectoryName(target, batchID, expirationDate);
}

// Built on first use. The tracker is rooted at the whole state directory, one level above this
// storage's own folder, so other files kept there count towards the cap too.
ZTCORDirectorySizeTracker& ZTCORFlatFileStorage::sizeTracker() {
  if (!sizeTracker_) sizeTracker_.emplace(ZTCORStateDirectoryURL().path());
  return *sizeTracker_;
}

// The delegate is read on the storage queue but may be set from another thread, hence the mutex.
// The caller gets a strong reference that lasts through its call, or null once the delegate is
// gone.
std::shared_ptr<ZTCORStorageDelegate> ZTCORFlatFileStorage::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void ZTCORFlatFileStorage::setDelegate(std::weak_ptr<ZTCORStorageDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

void ZTCORFlatFileStorage::storeEvent(std::shared_ptr<ZTCOREvent> event, StoreCompletion onComplete) {
  ZTCORLogDebug("Saving event: %@", event);
  // A missing event, or one without serialized bytes, is answered at once on the calling thread;
  // nothing is queued and no background task is begun.
  if (!event || !event->serializedDataObjectBytes()) {
    ZTCORLogDebug("The event was nil, so it was not saved.");
    if (onComplete) onComplete(false, ns::Error(ns::kInternalInconsistencyException, -1));
    return;
  }
  // With a default in place, the branches below can call the completion without testing it.
  if (!onComplete) {
    onComplete = [event](bool written, std::optional<ns::Error> error) {
      ZTCORLogDebug("event %@ stored. success:%@ error:%@", event, written ? "YES" : "NO", error);
    };
  }
  auto application = ZTCORApplication::sharedApplication();
  // The expiration handler is created before the task ID is known, so both share a heap cell that
  // is filled in when the call returns.
  auto taskID = std::make_shared<uint64_t>(0);
  *taskID = application->beginBackgroundTaskWithName("VOVStorage", [application, taskID] {
    application->endBackgroundTask(*taskID);
  });
  auto self = shared_from_this();
  storageQueue_->async([self, event, onComplete, application, taskID] {
    std::string path = pathForTarget(event->target(), event->eventID(), event->qosTier(),
                                     event->expirationDate().value_or(ns::Date()), event->mappingID());
    ns::Error error;
    // Archiving in memory first gives the exact size before anything touches the disk.
    auto archive = ZTCORArchiveObject(event, "", &error);
    if (!archive) {
      // The sum may reach the cap but not pass it. With 19,999,000 bytes stored, a 1,000-byte
      // archive makes 20,000,000 and is written; one of 1,001 bytes is dropped, and the delegate
      // hears of it before the completion does.
      onComplete(false, error);
    } else if (self->sizeTracker().directoryContentSize() + archive->size() >= kZTCORFlatFileStorageMaxSize + 1) {
      if (auto delegate = self->delegate()) {
        ZTCORLogDebug("Delegate notified that event with mapping ID %@ was dropped.", event->mappingID());
        delegate->storageDidDropEvent(*self, event);
      }
      onComplete(false, sizeLimitError());
    } else if (ZTCORWriteFileData(*archive, path, &error)) {
      self->sizeTracker().fileWasAddedAtPath(path, archive->size());
      onComplete(true, std::nullopt);
      // The upload is forced only after the file is written and counted, so the event is already
      // on disk for the upload to find. The coordinator can be null.
      if (event->qosTier() == ZTCOREventQoSFast && self->uploadCoordinator_) {
        self->uploadCoordinator_->forceUploadForTarget(event->target());
      }
    } else {
      ZTCORLogDebug("Attempt to write archive failed: path:%@ error:%@", path, error);
      onComplete(false, error);
    }
    application->endBackgroundTask(*taskID);
  });
}

void ZTCORFlatFileStorage::hasEventsForTarget(ZTCORUploadTargetID target, std::function<void(bool)> onComplete) {
  storageQueue_->async([target, onComplete] {
    std::string directory = ns::format("%@/%ld", eventDataStoragePath(), static_cast<long>(target));
    auto& files = ns::FileManager::defaultManager();
    // Creating the directory first makes a target that never stored anything list as empty.
    ZTCORCreateDirectory(directory);
    auto entries = files.contentsOfDirectory(directory, nullptr, {.skipsHiddenFiles = true});
    if (onComplete) onComplete(entries && !entries->empty());
  });
}

void ZTCORFlatFileStorage::storeLibraryData(const ns::Data& data, const std::string& key,
                                            ErrorCompletion onComplete) {
  if (data.empty()) {
    if (onComplete) onComplete(ns::Error(ns::kInternalInconsistencyException, -1));
    return;
  }
  auto self = shared_from_this();
  storageQueue_->async([self, data, key, onComplete] {
    std::string path = libraryDataStoragePath() + "/" + key;
    auto& files = ns::FileManager::defaultManager();
    // The old size has to be read before the write replaces the file. Replacing 100 bytes with 150
    // then counts as minus 100 and plus 150; a failed write leaves the count alone.
    auto old = files.attributesOfItem(path);
    ns::Error error;
    bool written = ZTCORWriteFileData(data, path, &error);
    if (written) {
      if (old) self->sizeTracker().fileWasRemovedAtPath(path, old->size);
      self->sizeTracker().fileWasAddedAtPath(path, data.size());
    }
    if (onComplete) onComplete(written ? std::nullopt : std::optional<ns::Error>(error));
  });
}

// Reading the old value, reporting it and writing the new one happen in a single block, so no
// other storage call can slip between them. The new value is asked for only after the fetch
// completion returned, which lets it depend on what was read. A null or empty new value leaves the
// file as it was, and a failed write is only logged.
void ZTCORFlatFileStorage::libraryDataForKey(const std::string& key, FetchCompletion onFetchComplete,
                                             NewValueBlock setNewValue) {
  auto self = shared_from_this();
  storageQueue_->async([self, key, onFetchComplete, setNewValue] {
    std::string path = libraryDataStoragePath() + "/" + key;
    ns::Error readError;
    auto data = ZTCORReadStoredFile(path, &readError);
    if (onFetchComplete) onFetchComplete(data, data ? std::nullopt : std::optional<ns::Error>(readError));
    if (!setNewValue) return;
    auto newValue = setNewValue();
    if (!newValue || newValue->empty()) return;
    ns::Error writeError;
    if (ZTCORWriteFileData(*newValue, path, &writeError)) {
      if (data) self->sizeTracker().fileWasRemovedAtPath(path, data->size());
      self->sizeTracker().fileWasAddedAtPath(path, newValue->size());
    } else {
      ZTCORLogDebug("Error writing new value in libraryDataForKey: %@", writeError);
    }
  });
}

void ZTCORFlatFileStorage::removeLibraryDataForKey(const std::string& key, ErrorCompletion onComplete) {
  auto self = shared_from_this();
  storageQueue_->async([self, key, onComplete] {
    std::string path = libraryDataStoragePath() + "/" + key;
    auto& files = ns::FileManager::defaultManager();
    std::optional<ns::Error> result;
    // A key without a file counts as removed: the result stays empty, which means success. The
    // size is taken before the deletion because it cannot be read afterwards.
    if (auto attributes = files.attributesOfItem(path)) {
      ns::Error error;
      if (files.removeItem(path, &error)) {
        self->sizeTracker().fileWasRemovedAtPath(path, attributes->size);
      } else {
        result = error;
      }
    }
    if (onComplete) onComplete(result);
  });
}

void ZTCORFlatFileStorage::storageSizeWithCallback(std::function<void(uint64_t)> onComplete) {
  if (!onComplete) return;
  auto self = shared_from_this();
  storageQueue_->async([self, onComplete] { onComplete(self->sizeTracker().directoryContentSize()); });
}

void ZTCORFlatFileStorage::appWillBackground(const std::shared_ptr<ZTCORApplicationProtocol>& application) {
  if (!application) return;
  storageQueue_->async([application] {
    uint64_t task = application->beginBackgroundTaskWithName("VOVStorage", nullptr);
    application->endBackgroundTask(task);
  });
}

void ZTCORFlatFileStorage::appWillTerminate(const std::shared_ptr<ZTCORApplicationProtocol>&) {
  // An empty synchronous block on a serial queue returns once the work queued before it has run,
  // so pending writes finish first. Calling this from the storage queue itself would deadlock.
  storageQueue_->sync([] {});
}

// Initialised for its side effect: the registration runs during static initialization, and the
// bool merely gives it something to initialise.
const bool ZTCORFlatFileStorage::runtimeClass_ = rt::registerClassMembers<ZTCORFlatFileStorage>(
    {rt::objectMember("storageQueue_", &ZTCORFlatFileStorage::storageQueue_),
     rt::objectMember("delegate_", &ZTCORFlatFileStorage::delegate_),
     rt::objectMember("uploadCoordinator_", &ZTCORFlatFileStorage::uploadCoordinator_)});
