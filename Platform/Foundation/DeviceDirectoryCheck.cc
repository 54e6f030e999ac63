#include "Platform/Foundation/DeviceDirectoryCheck.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "Platform/Foundation/DeviceFolder.h"

namespace ns {

std::optional<std::string> unfitDeviceDirectory(const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return std::nullopt;  // made by boot, or said to be impossible there
  // Entries only a device has: what boot makes and what is laid down for a
  // device before its first launch.
  static const char* const kDeviceEntries[] = {"App",     "Groups",   "device.plist", "keychain.sqlite",
                                               "Network", "StoreKit", "notifications.plist"};
  fs::directory_iterator entries(directory, ec);
  if (ec) return "cannot read the folder " + directory;
  if (entries == fs::directory_iterator()) return std::nullopt;
  for (const char* name : kDeviceEntries)
    if (fs::exists(fs::path(directory) / name, ec)) return std::nullopt;
  return "the folder " + directory + " holds other things and is no device: give a new or empty folder";
}

std::string unsafeDeviceFileText(const std::string& path, bool link) {
  return "the device's file " + path + " is " + (link ? "a link" : "no regular file") +
         ": Quillbox writes nothing of its device through it; remove it";
}

std::string hardLinkedDeviceFileText(const std::string& path) {
  return "the device's file " + path +
         " has other names (hard links): Quillbox writes nothing of its device through it; remove it";
}

namespace {

// The folders of a device its programs write in: the sandbox's, the
// backups', the photo library's, the mail sent, the vendor identifiers',
// and every app group's and iCloud container's with its backups.
const char* const kFolders[] = {"App/Documents/backups.Notes",
                                "App/Library/Preferences",
                                "App/Library/Caches",
                                "App/Library/Application Support",
                                "App/tmp",
                                "Photos",
                                "Mail/Sent",
                                "VendorIdentifiers"};
const char* const kContainerFolders[] = {"Groups", "iCloud"};
const char* const kInEachICloudContainer = "/backups.Notes";

std::optional<std::string> unsafeFolder(const std::string& directory) {
  namespace fs = std::filesystem;
  std::vector<std::string> folders;
  for (const char* folder : kFolders) folders.push_back(directory + "/" + folder);
  for (const char* containers : kContainerFolders) {
    const std::string parent = directory + "/" + containers;
    folders.push_back(parent);
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      folders.push_back(it->path().string() + (parent.ends_with("iCloud") ? kInEachICloudContainer : ""));
  }
  for (const std::string& folder : folders) {
    Error error;
    if (!isSafeDeviceFolder(directory, folder, &error)) return error.localizedDescription();
  }
  return std::nullopt;
}

// Why the file at `path`, written in place, may not be; nothing when it
// is missing or fit.
std::optional<std::string> unsafeFileWrittenInPlace(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return unsafeDeviceFileText(path, S_ISLNK(info.st_mode));
  if (info.st_nlink > 1) return hardLinkedDeviceFileText(path);
  return std::nullopt;
}

// The settings' lock files ("<domain>.plist.lock"), of the app's domain
// and of every suite (the app group's among them).
std::vector<std::string> settingsLocks(const std::string& directory) {
  namespace fs = std::filesystem;
  std::vector<std::string> locks;
  std::error_code ec;
  for (fs::directory_iterator it(directory + "/App/Library/Preferences", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().string().ends_with(".plist.lock")) locks.push_back(it->path().string());
  return locks;
}

}  // namespace

std::optional<std::string> unsafeDeviceFile(const std::string& directory) {
  if (auto unsafe = unsafeFolder(directory)) return unsafe;
  // SQLite opens a database's log and shared memory beside it, by name.
  static const char* const kDatabases[] = {"keychain.sqlite", "App/Documents/Notes.sqlite"};
  static const char* const kCompanions[] = {"", "-wal", "-shm", "-journal"};
  std::vector<std::string> files{directory + "/quillbox.lock"};
  for (const char* database : kDatabases)
    for (const char* companion : kCompanions) files.push_back(directory + "/" + database + companion);
  for (std::string& lock : settingsLocks(directory)) files.push_back(std::move(lock));
  for (const std::string& path : files)
    if (auto unsafe = unsafeFileWrittenInPlace(path)) return unsafe;
  return std::nullopt;
}

}  // namespace ns
