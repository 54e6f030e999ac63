/*
 * Stores each object as a keyed archive in a file of its own and reads it back with a limit on
 * size and on classes. Every operation checks the key before a path is built from it. Storing
 * writes the file and then dates it; restoring reads the bytes, then the date, then decodes.
 */
#include "Libraries/AppSupportKit/TXCache.h"

#include "Libraries/Logging/LKLog.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/KeyedUnarchiver.h"
#include "Platform/UIKit/ImageCoding.h"

namespace {

// What an entry may hold: a record's plain values, or an image.
const ns::KeyedUnarchiver::ClassNames& allowedClasses() {
  static const ns::KeyedUnarchiver::ClassNames classes = {
      "NSDictionary", "NSArray", "NSString", "NSNumber", "NSData", "NSDate", "NSNull", ui::ArchivedImage::kClassName};
  return classes;
}

std::string pathForKey(const std::string& key) { return TXCache::cacheDirectory() + "/" + key; }

}  // namespace

bool TXCache::isValidKey(const std::string& key) {
  // Only whole names of "." and ".." are refused; "a..b" is an ordinary file name and passes.
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
         key.find('\0') == std::string::npos;
}

std::string TXCache::cacheDirectory() {
  auto& files = ns::FileManager::defaultManager();
  std::string directory = files.cachesDirectory().path() + "/" + kDirectoryName;
  if (!files.fileExists(directory)) files.createDirectory(directory, false);
  return directory;
}

bool TXCache::storeItemsToCache(const ns::KeyedArchiveObject& object, const std::string& key) {
  if (!isValidKey(key) || object.isNil()) return false;
  // Done before archiving here and before unarchiving below, so the image class is known to the
  // coder whichever of the two comes first in a process.
  ui::registerImageCoding();
  auto data = ns::KeyedArchiver::archivedDataWithRootObject(object, true, nullptr);
  if (!data) return false;
  // A cache needs no fsync: a lost entry is only looked up again.
  auto& files = ns::FileManager::defaultManager();
  std::string path = pathForKey(key);
  // The date can be set only once the file exists, hence the order. If dating fails the answer is
  // false although the new file is already in place.
  return files.writeData(*data, path, {.atomic = true, .durable = false}) &&
         files.setAttributes({.creationDate = ns::Date::now()}, path);
}

ns::KeyedArchiveObject TXCache::restoreItemsFromCache(const std::string& key, std::optional<ns::Date>* dateStored) {
  if (!isValidKey(key)) return nullptr;
  auto& files = ns::FileManager::defaultManager();
  std::string path = pathForKey(key);
  ns::Error error;
  auto data = files.contentsAtPath(path, &error, kEntryLimit);
  // This code is how the read reports a file over the limit. Other read errors, such as a missing
  // file, leave the disk alone and are a plain miss.
  if (!data && error.code() == ns::kFileReadCorruptFileError) {
    files.removeItem(path);
    LKLog::log(false, LKLogLevelInfo, LKLogFlagError, 0, __FILE__, __func__, __LINE__, nullptr,
               "Removed a cache entry larger than any the kit stores: " + error.localizedDescription());
  }
  if (!data) return nullptr;
  // Set before decoding, so a caller can receive a date together with a nil object; the object
  // decides whether there was an entry.
  if (dateStored)
    if (auto attributes = files.attributesOfItem(path)) *dateStored = attributes->creationDate;
  ui::registerImageCoding();
  return ns::KeyedUnarchiver::unarchivedObjectOfClasses(allowedClasses(), *data, nullptr);
}

bool TXCache::removeItemsFromCache(const std::string& key, ns::Error* error) {
  if (!isValidKey(key)) {
    ns::setError(error, ns::fileError(ENOENT, key, true, true));
    return false;
  }
  std::string path = pathForKey(key);
  auto& files = ns::FileManager::defaultManager();
  // Tested first so that a missing entry is reported as ENOENT with its path.
  if (!files.fileExists(path)) {
    ns::setError(error, ns::fileError(ENOENT, path, true, true));
    return false;
  }
  return files.removeItem(path, error);
}
