/*
 * Loads and stores the heartbeat bytes as one whole, in a file or under a user-defaults key,
 * without looking inside them. An app ID is turned into a path once, and the storage object keeps
 * that path for its later reads and writes. Nothing is cached, so each read goes back to the file
 * or the defaults.
 */
#include "Libraries/TelemetryCore/HeartbeatByteStorage.h"

#include <algorithm>

#include "Libraries/TelemetryCore/ZOVLogger.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Runtime/ClassMembers.h"

namespace zovcore {

std::string FileStorage::pathForID(const std::string& id) {
  std::string name = id;
  for (char& c : name) {
    if (c == ':' || c == '/' || c == '\0') c = '_';
  }
  return ns::FileManager::defaultManager().applicationSupportDirectory().path() +
         "/zorori-heartbeat-storage/heartbeats-" + name;
}

std::unique_ptr<Storage> FileStorage::storageForID(const std::string& id) {
  return std::make_unique<FileStorage>(pathForID(id));
}

std::optional<ns::Data> FileStorage::read() {
  auto& files = ns::FileManager::defaultManager();
  ns::Error error;
  std::optional<ns::Data> data = files.contentsAtPath(path_, &error, kFileLimit);
  // Only this error removes the file; after any other failure, such as a missing file, it is left
  // alone and the caller just gets nothing.
  if (!data && error.code() == ns::kFileReadCorruptFileError) {
    // Parsed at every launch it would hold each one: the heartbeats start afresh.
    files.removeItem(path_);
    ZOVLogAtWarningLevel(kZOVLoggerService, "I-COR000015", "Removed the heartbeat storage file: %@",
                         error.localizedDescription());
  }
  return data;
}

bool FileStorage::write(const std::optional<ns::Data>& data) {
  auto& files = ns::FileManager::defaultManager();
  // The directory is the path up to its last slash, and it must exist before the file can be
  // written.
  std::string directory = path_.substr(0, path_.rfind('/'));
  if (!files.createDirectory(directory, true)) return false;
  ns::WriteOptions options;
  options.atomic = true;
  return files.writeData(data.value_or(ns::Data()), path_, options);
}

std::optional<ns::Data> UserDefaultsStorage::read() { return defaults_->dataForKey(key_); }

bool UserDefaultsStorage::write(const std::optional<ns::Data>& data) {
  if (data) {
    defaults_->setObject(ns::Value(*data), key_);
  } else {
    defaults_->removeObjectForKey(key_);
  }
  // The defaults calls give no result to pass on, so this kind of storage reports no write error.
  return true;
}

}  // namespace zovcore

const bool zovcore::UserDefaultsStorage::runtimeClass_ = rt::registerClassMembers<zovcore::UserDefaultsStorage>(
    {rt::objectMember("defaults_", &UserDefaultsStorage::defaults_)});
