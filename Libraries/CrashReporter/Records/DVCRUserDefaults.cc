/*
 * Holds a dictionary in memory and mirrors it to a property list file. Two serial queues divide
 * the work: accessQueue_ guards data_, persisted_ and the written flag, while ioQueue_ runs the
 * file reads and writes, so getters and setters do not wait for the disk. synchronize() goes from
 * one to the other and back: compare and copy on accessQueue_, write on ioQueue_, then record the
 * written copy on accessQueue_. The queues are entered one after the other, not nested.
 */
#include "Libraries/CrashReporter/Records/DVCRUserDefaults.h"

#include <mutex>

#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Guards the pointer below, both its creation on first use and its reset; the store's content has
// its own queue.
std::mutex sharedMutex;
std::shared_ptr<DVCRUserDefaults> sharedDefaults;

}  // namespace

std::shared_ptr<DVCRUserDefaults> DVCRUserDefaults::standardUserDefaults() {
  std::lock_guard<std::mutex> lock(sharedMutex);
  if (!sharedDefaults) sharedDefaults = std::make_shared<DVCRUserDefaults>();
  return sharedDefaults;
}

void DVCRUserDefaultsResetForTesting() {
  std::lock_guard<std::mutex> lock(sharedMutex);
  // Drops only this reference: code that still holds the old store keeps it alive and working on
  // its own copy of the data.
  sharedDefaults.reset();
}

DVCRUserDefaults::DVCRUserDefaults()
    : accessQueue_(dispatch::Queue::serial("com.dodevadarud.DVCRUserDefaults.access")),
      ioQueue_(dispatch::Queue::serial("com.dodevadarud.DVCRUserDefaults.io")) {
  directoryPath_ = ns::FileManager::defaultManager().applicationSupportDirectory().path() + "/com.dodevadarud";
  filePath_ = directoryPath_ + "/DVCRUserDefaults.plist";
  // Needs filePath_ and ioQueue_ to be set already, and runs before accessQueue_ is entered.
  ns::Dictionary loaded = loadDefaults();
  accessQueue_->sync([&] {
    // Copied before the move on the next line, which may leave `loaded` empty. Both dictionaries
    // start equal, so a synchronize() without changes writes nothing.
    persisted_ = loaded;
    data_ = std::move(loaded);
  });
}

ns::Dictionary DVCRUserDefaults::loadDefaults() {
  ns::Dictionary result;
  ioQueue_->sync([&] {
    ns::FileManager& files = ns::FileManager::defaultManager();
    bool isDirectory = false;
    // These returns leave only the block; `result` is then still empty and the store starts
    // without entries.
    if (!files.fileExists(filePath_, &isDirectory)) return;
    if (!isDirectory) {
      std::optional<ns::Dictionary> dictionary = ns::readDictionaryFile(filePath_);
      if (!dictionary) {
        DVCRLogErrorMessage("Failed to read existing UserDefaults file");
        return;
      }
      result = std::move(*dictionary);
      return;
    }
    DVCRLogErrorMessage("Found directory where file expected. Removing conflicting directory");
    ns::Error error;
    if (!files.removeItem(filePath_, &error)) {
      DVCRLogErrorMessage("Error removing conflicting directory: %@", error.localizedDescription());
    }
  });
  return result;
}

ns::Value DVCRUserDefaults::objectForKey(const std::string& key) const {
  ns::Value value;
  accessQueue_->sync([&] {
    if (const ns::Value* found = data_.find(key)) value = *found;
  });
  return value;
}

std::string DVCRUserDefaults::stringForKey(const std::string& key) const {
  ns::Value value = objectForKey(key);
  // The type is tested first, because the dereference needs a string to be there.
  return value.isString() ? *value.asString() : std::string();
}

bool DVCRUserDefaults::boolForKey(const std::string& key) const {
  ns::Value value = objectForKey(key);
  return value.isNumber() && value.boolValue();
}

int64_t DVCRUserDefaults::integerForKey(const std::string& key) const {
  ns::Value value = objectForKey(key);
  return value.isNumber() ? value.integerValue() : 0;
}

void DVCRUserDefaults::setObject(const ns::Value& object, const std::string& key) {
  accessQueue_->sync([&] {
    if (object.isNull()) {
      data_.remove(key);
    } else {
      data_.set(key, object);
    }
  });
}

void DVCRUserDefaults::removeObjectForKey(const std::string& key) {
  accessQueue_->sync([&] { data_.remove(key); });
}

void DVCRUserDefaults::removeAllObjects() {
  accessQueue_->sync([&] { data_.clear(); });
}

ns::Dictionary DVCRUserDefaults::dictionaryRepresentation() const {
  ns::Dictionary copy;
  accessQueue_->sync([&] { copy = data_; });
  return copy;
}

bool DVCRUserDefaults::synchronizeWroteToDisk() const {
  bool wrote = false;
  accessQueue_->sync([&] { wrote = synchronizeWroteToDisk_; });
  return wrote;
}

void DVCRUserDefaults::synchronize() {
  bool changed = false;
  accessQueue_->sync([&] {
    changed = !(persisted_ == data_);
    // Set before the write is tried, so it stays true when that write fails.
    synchronizeWroteToDisk_ = changed;
  });
  if (!changed) return;
  // Taken in a second hop, so it can include changes made since the comparison. That does no harm:
  // persisted_ later receives exactly this copy, and a change made after it still shows as a
  // difference at the next call.
  ns::Dictionary snapshot = dictionaryRepresentation();
  bool written = false;
  ioQueue_->sync([&] { written = writeDefaults(snapshot); });
  // Only what reached the file counts as persisted: after a failed write the
  // next synchronize() still sees the change and tries again, so a consent
  // choice or an install UUID is not lost at the next launch.
  if (written) accessQueue_->sync([&] { persisted_ = std::move(snapshot); });
}

bool DVCRUserDefaults::writeDefaults(const ns::Dictionary& dictionary) {
  ns::FileManager& files = ns::FileManager::defaultManager();
  bool isDirectory = false;
  // A plain file at the directory's path counts as missing too. A failed creation is only logged;
  // the write below decides the result.
  if (!files.fileExists(directoryPath_, &isDirectory) || !isDirectory) {
    ns::Error error;
    if (!files.createDirectory(directoryPath_, true, &error)) {
      DVCRLogErrorMessage("Failed to create directory with error: %@", error.localizedDescription());
    }
  }
  ns::Error error;
  if (!ns::writePropertyListFile(ns::Value(dictionary), filePath_, ns::PropertyListFormat::XML, &error)) {
    DVCRLogErrorMessage("Unable to open file for writing at path %@", filePath_);
    return false;
  }
  // No protection: the crash reporter reads its defaults at launch, which
  // may come before the device is first unlocked.
  if (!files.setAttributes({.protection = std::string(ns::kFileProtectionNone)}, filePath_, &error)) {
    DVCRLogErrorMessage("Error setting NSFileProtection: %@", error.localizedDescription());
  }
  // A failed protection change does not make this false: the content has reached the file, and
  // that is what persisted_ stands for.
  return true;
}

const bool DVCRUserDefaults::runtimeClass_ = rt::registerClassMembers<DVCRUserDefaults>(
    {rt::objectMember("accessQueue_", &DVCRUserDefaults::accessQueue_),
     rt::objectMember("ioQueue_", &DVCRUserDefaults::ioQueue_)});
