/*
 * Both stores keep a dictionary from tags to dates and change one tag by reading the whole
 * dictionary, setting the entry and storing the whole again under a lock. In the file store each
 * public call first has the path made, then takes the file mutex and goes through the private read
 * and write steps. Those two steps take no lock themselves: they need the mutex held and the path
 * already set.
 */
#include "Libraries/TelemetryFoundation/ZULHeartbeatDateStorage.h"

#include <mutex>

#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/TelemetryFoundation/ZULSecureCoding.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// One mutex serves every file store in the process, so two stores with the same file name cannot
// interleave their updates. It is not recursive: a function holding it must not call fileURL().
std::mutex& fileStorageMutex() {
  static std::mutex mutex;
  return mutex;
}

std::mutex& defaultsStorageMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<ns::Date> dateIn(const ns::Dictionary& dictionary, const std::string& tag) {
  const ns::Value* value = dictionary.find(tag);
  if (value && value->isDate()) return *value->asDate();
  return std::nullopt;
}

}  // namespace

// Takes the file mutex itself, so callers must be done with it before they lock.
ns::URL ZULHeartbeatDateStorage::fileURL() {
  std::lock_guard lock(fileStorageMutex());
  if (!fileURL_) {
    auto& files = ns::FileManager::defaultManager();
    ns::URL directory = files.applicationSupportDirectory().appendingPathComponent("Zorori/VIDUve", true);
    if (!files.fileExists(directory)) files.createDirectory(directory, true);
    fileURL_ = directory.appendingPathComponent(fileName_, false);
  }
  return *fileURL_;
}

std::optional<ns::Date> ZULHeartbeatDateStorage::heartbeatDateForTag(const std::string& tag) {
  // Called for its effect, not its answer: it fills fileURL_, which readDictionary dereferences
  // unchecked. It has to come before the lock, as it takes the same mutex.
  fileURL();
  std::lock_guard lock(fileStorageMutex());
  return dateIn(readDictionary(), tag);
}

bool ZULHeartbeatDateStorage::setHearbeatDate(ns::Date date, const std::string& tag) {
  fileURL();
  // The lock spans the read and the write. Otherwise two threads setting tags "a" and "b" could
  // both start from the same dictionary, and the later write would drop the other's tag.
  std::lock_guard lock(fileStorageMutex());
  ns::Dictionary dictionary = readDictionary();
  dictionary.set(tag, date);
  return writeDictionary(dictionary);
}

ns::Dictionary ZULHeartbeatDateStorage::readDictionary() {
  ns::Error error;
  auto& files = ns::FileManager::defaultManager();
  std::optional<ns::Data> bytes = files.contentsAtPath(fileURL_->path(), &error, kFileLimit);
  // Only this error code costs the file its life; after other read failures, a missing file among
  // them, nothing is removed and the dates simply read as empty.
  if (!bytes && error.code() == ns::kFileReadCorruptFileError) {
    files.removeItem(fileURL_->path());
    ZULLoggerLogWarning("[ZororiUtilities/HeartbeatDateStorage]", false, "I-ZUL000005",
                        "Removed the heartbeat dates file: %@", error.localizedDescription());
  }
  if (!bytes) return {};
  // The classes cover the dictionary, its tags and its dates. An archive that does not decode to a
  // dictionary reads as no dates, and stays on disk until the next write.
  ns::KeyedArchiveObject object =
      ZULSecureCoding::unarchivedObjectOfClasses({"NSDictionary", "NSDate", "NSString"}, *bytes, &error);
  std::optional<ns::Value> value = object.toValue();
  if (!value || !value->isDictionary()) return {};
  return *value->asDictionary();
}

bool ZULHeartbeatDateStorage::writeDictionary(const ns::Dictionary& dictionary) {
  ns::Error error;
  std::optional<ns::Data> archive = ZULSecureCoding::archivedDataWithRootObject(ns::Value(dictionary), &error);
  // An empty archive counts as a failure, so it never replaces the dates already in the file.
  if (!archive || archive->empty()) return false;
  return ns::FileManager::defaultManager().writeData(*archive, *fileURL_, {.atomic = true}, &error);
}

std::optional<ns::Date> ZULHeartbeatDateStorageUserDefaults::heartbeatDateForTag(const std::string& tag) {
  std::lock_guard lock(defaultsStorageMutex());
  std::optional<ns::Dictionary> dictionary = userDefaults_->dictionaryForKey(key_);
  return dictionary ? dateIn(*dictionary, tag) : std::nullopt;
}

bool ZULHeartbeatDateStorageUserDefaults::setHearbeatDate(ns::Date date, const std::string& tag) {
  std::lock_guard lock(defaultsStorageMutex());
  // The first write finds no dictionary under the key and starts from an empty one.
  ns::Dictionary dictionary = userDefaults_->dictionaryForKey(key_).value_or(ns::Dictionary{});
  dictionary.set(tag, date);
  ns::Value value(std::move(dictionary));
  // A tag the defaults cannot hold (one with a NUL character) is not kept,
  // and says so, rather than answering true for nothing stored.
  if (!ns::UserDefaults::canStore(key_, value)) return false;
  userDefaults_->setObject(value, key_);
  return true;
}

const bool ZULHeartbeatDateStorageUserDefaults::runtimeClass_ =
    rt::registerClassMembers<ZULHeartbeatDateStorageUserDefaults>(
        {rt::objectMember("userDefaults_", &ZULHeartbeatDateStorageUserDefaults::userDefaults_)});
