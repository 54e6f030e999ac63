// Batches: the batch-ID counter, choosing event files, moving them into a
// batch directory and back, and the expiry sweep.
#include <cstring>
#include <limits>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORFlatFileStorage.h"
#include "Libraries/EventTransport/ZTCORPlatform.h"
#include "Platform/Foundation/FileManager.h"

namespace {

bool isHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The part after the last slash: "7/abc" gives "abc", and a name without a slash comes back whole.
std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Must build the same directory as pathForTarget, or stored events would not be found and returned
// ones would be lost from view.
std::string targetDirectory(ZTCORUploadTargetID target) {
  return ns::format("%@/%ld", ZTCORFlatFileStorage::eventDataStoragePath(), static_cast<long>(target));
}

// An absent set and an empty one both mean no restriction, so either matches every value.
bool contains(const std::optional<std::set<std::string>>& condition, const std::string& value) {
  return !condition || condition->empty() || condition->count(value);
}

// The counter's value as stored: missing or shorter than 4 bytes is 0, and
// so is anything negative, which no batch name could carry.
int32_t counterValue(const std::optional<ns::Data>& data) {
  if (!data || data->size() < 4) return 0;
  // Assembled byte by byte, low byte first, so the result does not depend on the machine's byte
  // order: 01 02 00 00 reads as 1 + 2 * 256 = 513.
  uint32_t bits = uint32_t((*data)[0]) | uint32_t((*data)[1]) << 8 | uint32_t((*data)[2]) << 16 |
                  uint32_t((*data)[3]) << 24;
  int32_t value;
  // Copying the bits gives the signed value without a narrowing conversion; a set top bit then
  // shows up as a negative number.
  std::memcpy(&value, &bits, sizeof value);
  return value < 0 ? 0 : value;
}

// The inverse of counterValue: 513 becomes 01 02 00 00.
ns::Data counterBytes(int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

}  // namespace

// The file holds the next ID to hand out. With 41 stored, 42 is written and the caller gets 41;
// with no file, 1 is written and the caller gets 0. A caller that gets nullopt must not create a
// batch.
void ZTCORFlatFileStorage::nextBatchID(std::function<void(std::optional<int64_t>)> onComplete) {
  storageQueue_->async([onComplete] {
    std::string path = libraryDataStoragePath() + "/" + kZTCORBatchIDCounterKey;
    auto& files = ns::FileManager::defaultManager();
    ns::Error readError;
    auto data = ZTCORReadStoredFile(path, &readError);
    if (!data && files.fileExists(path)) {
      // A counter that exists but cannot be read now (too many open files)
      // must not restart at 0: IDs in use would be handed out again.
      ZTCORLogDebug("There was an error reading the batch ID counter: %@", readError);
      onComplete(std::nullopt);
      return;
    }
    int32_t value = counterValue(data);
    int32_t next = value == std::numeric_limits<int32_t>::max() ? 0 : value + 1;
    // The ID is used only once the counter past it is stored, so no two
    // batches ever share one, across crashes too.
    ns::Error writeError;
    // A crash right after this write wastes one ID, which is harmless; handing out the ID first
    // could give it to two batches.
    if (!ZTCORWriteFileData(counterBytes(next), path, &writeError)) {
      ZTCORLogDebug("Error writing new value in libraryDataForKey: %@", writeError);
      onComplete(std::nullopt);
      return;
    }
    onComplete(value);
  });
}

// Answers on the storage queue, and also when the listing fails, then with an empty set. The paths
// are a snapshot: blocks queued in the meantime may move or delete the files before the caller
// uses them.
void ZTCORFlatFileStorage::pathsForTarget(const ZTCORStorageEventSelector& selector,
                                          std::function<void(std::set<std::string>)> onComplete) {
  if (!onComplete) onComplete = [](std::set<std::string>) {};
  storageQueue_->async([selector, onComplete] {
    std::string directory = targetDirectory(selector.selectedTarget());
    auto& files = ns::FileManager::defaultManager();
    ZTCORCreateDirectory(directory);
    ns::Error error;
    auto entries = files.contentsOfDirectory(directory, &error);
    if (!entries) {
      ZTCORLogDebug("There was an error reading the contents of the target path: %@", error);
      onComplete({});
      return;
    }
    // Without conditions each visible file is taken, even one whose name does not parse. With a
    // condition, such a file is skipped because there is nothing to compare.
    bool noConditions = (!selector.selectedEventIDs() || selector.selectedEventIDs()->empty()) &&
                        (!selector.selectedMappingIDs() || selector.selectedMappingIDs()->empty()) &&
                        (!selector.selectedQosTiers() || selector.selectedQosTiers()->empty());
    std::set<std::string> selected;
    for (const auto& name : *entries) {
      if (isHidden(name)) continue;
      if (!noConditions) {
        auto components = ZTCOREventComponentsFromFilename(name);
        if (!components) {
          ZTCORLogDebug("There was an error reading the filename components: %@", name);
          continue;
        }
        // The conditions are joined by "and", while within one set a single match is enough. The
        // mapping ID is escaped in the filename and has to be unescaped before it is compared with
        // the selector's plain one.
        const auto& tiers = selector.selectedQosTiers();
        if (!contains(selector.selectedEventIDs(), components->eventID) ||
            !(!tiers || tiers->empty() || tiers->count(components->qosTier)) ||
            !contains(selector.selectedMappingIDs(), ZTCORUnescapeMappingID(components->mappingID))) {
          continue;
        }
      }
      selected.insert(directory + "/" + name);
    }
    onComplete(std::move(selected));
  });
}

// Runs as a chain of queued steps: reserve an ID, choose the files, move them. Each step queues
// the next rather than waiting for it, since a synchronous wait on the serial queue from its own
// block would deadlock.
void ZTCORFlatFileStorage::batchWithEventSelector(const ZTCORStorageEventSelector& selector,
                                                  ns::Date batchExpiration, BatchCompletion onComplete) {
  auto self = shared_from_this();
  nextBatchID([self, selector, batchExpiration, onComplete](std::optional<int64_t> batchID) {
    if (!batchID) {
      if (onComplete) onComplete(std::nullopt, std::nullopt);
      return;
    }
    self->pathsForTarget(selector, [self, selector, batchID, batchExpiration, onComplete](std::set<std::string> paths) {
      // Other blocks may run before this one, so a chosen file can be gone by then; the move step
      // skips what it cannot read.
      self->storageQueue_->async([self, paths, selector, batchID, batchExpiration, onComplete] {
        self->moveEventsIntoBatch(paths, selector, *batchID, batchExpiration, onComplete);
      });
    });
  });
}

// Runs on the storage queue. Each file is read, decoded and only then renamed into the batch
// directory, so one bad file does not stop the others. Moves leave the tracked size alone because
// both directories lie under the tracked root.
void ZTCORFlatFileStorage::moveEventsIntoBatch(const std::set<std::string>& paths,
                                               const ZTCORStorageEventSelector& selector, int64_t batchID,
                                               ns::Date batchExpiration, BatchCompletion onComplete) {
  auto& files = ns::FileManager::defaultManager();
  std::string batchPath = batchPathForTarget(selector.selectedTarget(), batchID, batchExpiration);
  ZTCOREventSet events;
  for (const auto& path : paths) {
    ns::Error error;
    auto bytes = ZTCORReadStoredFile(path, &error);
    if (!bytes) {
      // Not read now (too many open files, a moment's permission): the file
      // stays for a later batch; only bytes that were read can prove it bad.
      ZTCORLogDebug("Error reading event: %@ %@", path, error);
      continue;
    }
    auto event = ZTCORUnarchiveData(ZTCOREvent::kClassName, *bytes, &error).objectAs<ZTCOREvent>();
    if (!event) {
      ZTCORLogDebug("Error deserializing event: %@", error);
      // The size is subtracted only if the deletion worked; the bytes just read tell how much.
      if (files.removeItem(path)) sizeTracker().fileWasRemovedAtPath(path, bytes->size());
      continue;
    }
    ns::Error moveError;
    // The batch directory is created only when a decoded event is ready to move, so a selection
    // without usable events leaves no empty directory behind.
    if (!ZTCORCreateDirectory(batchPath, &moveError) ||
        !files.moveItem(path, batchPath + "/" + lastComponent(path), &moveError)) {
      // Left out: it is still in the event directory, and uploading it with
      // this batch would send it again with a later one.
      ZTCORLogDebug("An event file wasn't moveable into the batch directory: %@", moveError);
      continue;
    }
    // Reached only after a successful move, so the caller is given no event whose file is still
    // outside the batch.
    events.insert(std::move(event));
  }
  // The moves above happen with or without a completion; without one the batch simply waits on
  // disk.
  if (!onComplete) return;
  // No events gives the same answer as no batch ID. The reserved ID stays spent.
  if (events.empty()) {
    onComplete(std::nullopt, std::nullopt);
  } else {
    onComplete(batchID, std::move(events));
  }
}

// Keeps going after a failed move and reports the failures together in one error. If one of three
// files fails, two are back in place and the result is false. An empty directory counts as
// success.
bool ZTCORFlatFileStorage::moveContentsOfDirectoryAtPath(const std::string& from, const std::string& to,
                                                         ns::Error* error) {
  auto& files = ns::FileManager::defaultManager();
  ns::Error listError;
  auto entries = files.contentsOfDirectory(from, &listError);
  if (!entries) {
    ns::setError(error, listError);
    return false;
  }
  ZTCORCreateDirectory(to);
  ns::Array failures;
  for (const auto& name : *entries) {
    // Hidden leftovers are not events: they are neither moved nor counted as failures, and they go
    // when the directory is removed.
    if (isHidden(name)) continue;
    ns::Error moveError;
    if (!files.moveItem(from + "/" + name, to + "/" + name, &moveError)) failures.push_back(moveError.description());
  }
  if (failures.empty()) return true;
  ns::setError(error, ns::Error(kZTCORFlatFileStorageErrorDomain, -1, {{ns::kUnderlyingErrorKey, failures}}));
  return false;
}

// Call it on the storage queue. It works directly instead of queuing, so that the expiry sweep can
// use it in the middle of its own block.
void ZTCORFlatFileStorage::syncThreadUnsafeRemoveBatchWithID(int64_t batchID, bool deleteEvents) {
  auto& files = ns::FileManager::defaultManager();
  std::string batchData = batchDataStoragePath();
  ns::Error error;
  auto entries = files.contentsOfDirectory(batchData, &error);
  if (!entries) {
    ZTCORLogDebug("Failed to find event file paths for batchID: %@, error: %@", batchID, error);
    return;
  }
  for (const auto& name : *entries) {
    if (isHidden(name)) continue;
    auto components = ZTCORBatchComponentsFromFilename(name);
    // The loop goes on after a match, so every directory carrying this ID is handled.
    if (!components || components->batchID != batchID) continue;
    std::string path = batchData + "/" + name;
    bool removable = true;
    if (!deleteEvents) {
      ns::Error moveError;
      std::string destination = targetDirectory(components->target);
      if (moveContentsOfDirectoryAtPath(path, destination, &moveError)) {
        ZTCORLogDebug("Batched events at path: %@ moved back to the storage: %@", path, destination);
      } else {
        // What could not go back stays in the batch: removing the directory
        // now would destroy it. The next removal or sweep tries again.
        ZTCORLogDebug("Error encountered whilst moving events back: %@", moveError);
        removable = false;
      }
    }
    if (removable && files.removeItem(path)) {
      ZTCORLogDebug("Batch removed at path: %@", path);
    } else {
      ZTCORLogDebug("Failed to remove batch at path: %@", path);
    }
  }
  // Removing a directory does not tell how many bytes went with it, so the cached size is dropped
  // instead of adjusted.
  sizeTracker().resetCachedSize();
}

void ZTCORFlatFileStorage::removeBatchWithID(int64_t batchID, bool deleteEvents, std::function<void()> onComplete) {
  auto self = shared_from_this();
  storageQueue_->async([self, batchID, deleteEvents, onComplete] {
    self->syncThreadUnsafeRemoveBatchWithID(batchID, deleteEvents);
    if (onComplete) onComplete();
  });
}

void ZTCORFlatFileStorage::batchIDsForTarget(ZTCORUploadTargetID target, BatchIDsCompletion onComplete) {
  storageQueue_->async([target, onComplete] {
    auto entries = ns::FileManager::defaultManager().contentsOfDirectory(batchDataStoragePath(), nullptr,
                                                                         {.skipsHiddenFiles = true});
    // No visible entry at all answers nullopt; when only other targets have batches, the answer is
    // an empty set. Callers have to handle both.
    if (!entries || entries->empty()) {
      if (onComplete) onComplete(std::nullopt);
      return;
    }
    std::set<int64_t> batchIDs;
    for (const auto& name : *entries) {
      auto components = ZTCORBatchComponentsFromFilename(name);
      if (components && components->target == target) batchIDs.insert(components->batchID);
    }
    if (onComplete) onComplete(std::move(batchIDs));
  });
}

// Needs no instance, because the constructor queues it at a point where shared_from_this() is not
// yet usable. Writes of this storage run on the same queue, so a hidden file found here belongs to
// no write of its own still in progress.
void ZTCORFlatFileStorage::removeHiddenLeftovers() {
  auto& files = ns::FileManager::defaultManager();
  std::string root = ZTCORStateDirectoryURL().path() + "/ZTCORFlatFileStorage";
  auto subpaths = files.subpathsOfDirectory(root);
  if (!subpaths) return;
  for (const auto& relative : *subpaths) {
    // Parents come before children, so a removed hidden directory's
    // contents are simply gone by the time they come up.
    if (isHidden(lastComponent(relative))) files.removeItem(root + "/" + relative);
  }
}

// The order matters: expired batches are dissolved first, which puts their events back into the
// event directories, so the event pass below can drop the expired ones in the same sweep.
void ZTCORFlatFileStorage::checkForExpirations() {
  auto self = shared_from_this();
  storageQueue_->async([self] {
    ZTCORLogDebug("Checking for expired events and batches");
    auto& files = ns::FileManager::defaultManager();
    // Taken once, so that batches and events are judged against the same moment.
    double now = ns::Date::now().timeIntervalSince1970();
    self->removeHiddenLeftovers();

    if (auto batches = files.contentsOfDirectory(batchDataStoragePath(), nullptr, {.skipsHiddenFiles = true})) {
      for (const auto& name : *batches) {
        auto components = ZTCORBatchComponentsFromFilename(name);
        // An expired batch gives its events back, because an event may outlive its batch. The
        // comparison is strict: an expiration equal to now is kept until a later sweep.
        if (components && components->expiration.timeIntervalSince1970() < now) {
          self->syncThreadUnsafeRemoveBatchWithID(components->batchID, false);
        }
      }
    }

    std::string eventData = eventDataStoragePath();
    ZTCOREventSet expired;
    if (auto subpaths = files.subpathsOfDirectory(eventData)) {
      for (const auto& relative : *subpaths) {
        std::string name = lastComponent(relative);
        if (isHidden(name)) continue;
        auto components = ZTCOREventComponentsFromFilename(name);
        // Only names that parse as event filenames can expire; everything else under the directory
        // is left alone.
        if (!components || !(components->expiration.timeIntervalSince1970() < now)) continue;
        std::string path = eventData + "/" + relative;
        ns::Error error;
        // Decoded before the deletion because the delegate receives the event itself. An expired
        // file that cannot be decoded is still deleted, but the delegate is not told of it.
        auto event = ZTCORUnarchiveFile(ZTCOREvent::kClassName, path, &error).objectAs<ZTCOREvent>();
        if (!event) ZTCORLogDebug("Error deserializing event while checking for expired events: %@", error);
        if (files.removeItem(path, &error)) {
          ZTCORLogDebug("Item deleted because it expired: %@", path);
          // Reported only once the file is gone; one that could not be deleted stays for the next
          // sweep.
          if (event) expired.insert(std::move(event));
        } else {
          ZTCORLogDebug("There was an error deleting an expired item: %@", error);
        }
      }
    }
    auto delegate = self->delegate();
    if (delegate && !expired.empty()) {
      ZTCORLogDebug("Delegate notified that %@ events were dropped.", static_cast<long>(expired.size()));
      // Called once for the whole sweep, on the storage queue, so a delegate must not wait
      // synchronously for that queue.
      delegate->storageDidRemoveExpiredEvents(*self, expired);
    }
    self->sizeTracker().resetCachedSize();
  });
}
