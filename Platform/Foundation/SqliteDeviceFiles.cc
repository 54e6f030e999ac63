#include "Platform/Foundation/SqliteDeviceFiles.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/OpenBeneath.h"

namespace ns {
namespace {

// SQLite's unix files reach the file system through a table of system
// calls that the program may replace (xSetSystemCall), the way SQLite's own
// tests replace them: replacing the few that take a path keeps every lock,
// log and shared-memory rule of SQLite as it is, and takes only the "where".
// The calls replaced are the ones SQLite makes by path: open (the database,
// its -journal, -wal and -shm, and its folder to sync), stat (which tells
// too whether a file is there), lstat and readlink (as it makes a full
// path, link by link) and unlink.
using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
using UnlinkCall = int (*)(const char*);
using ReadlinkCall = ssize_t (*)(const char*, char*, size_t);

OpenCall systemOpen;
StatCall systemStat, systemLstat;
UnlinkCall systemUnlink;
ReadlinkCall systemReadlink;

// Whether `path` is a folder on the way to the current device: links there
// were taken as the device booted, and SQLite, told of one, would spell the
// database's path anew from where it leads.
bool isAboveCurrentDevice(const char* path) {
  if (!Device::isBooted()) return false;
  const std::string& device = Device::current().directory();
  const std::string above = path;
  return !above.empty() && device.size() > above.size() && device.compare(0, above.size(), above) == 0 &&
         (above == "/" || device[above.size()] == '/');
}

int openInDevice(const char* path, int flags, int mode) {
  if (auto place = placeInCurrentDevice(path)) {
    // A folder is opened read-only, to sync what was made in it.
    const bool folderToo = (flags & O_ACCMODE) == O_RDONLY && !(flags & O_CREAT);
    return openBeneath(place->device->fd(), place->relative, flags, static_cast<unsigned>(mode), folderToo);
  }
  return systemOpen(path, flags, mode);
}

// What SQLite looks at in the device (whether a log is there, which mode
// a new log takes from its database, whether the file has moved) is looked
// at from the held folder too: by the path, a folder swapped meanwhile
// would make the database look gone, and a new log could not be made.
int statInDevice(const char* path, struct stat* info) {
  if (placeInCurrentDevice(path)) return lstatPath(path, info);
  return systemStat(path, info);
}

// As SQLite makes a full path it asks, step by step, whether each is a
// link: the folders on the way to the device are said to be folders
// (links there were taken as the device booted, and SQLite would otherwise
// spell the path anew from where they lead).
int lstatInDevice(const char* path, struct stat* info) {
  if (isAboveCurrentDevice(path)) return systemStat(path, info);
  if (placeInCurrentDevice(path)) return lstatPath(path, info);
  return systemLstat(path, info);
}

int unlinkInDevice(const char* path) {
  auto place = placeInCurrentDevice(path);
  if (!place) return systemUnlink(path);
  std::string name;
  HeldFolder folder(openFolderOfPlace(*place, &name));
  if (folder.fd() < 0) return -1;
  return ::unlinkat(folder.fd(), name.c_str(), 0);
}

// A link in the device is never followed: SQLite, asking where one leads,
// gives up on the path.
ssize_t readlinkInDevice(const char* path, char* buffer, size_t size) {
  if (placeInCurrentDevice(path)) {
    errno = ELOOP;
    return -1;
  }
  return systemReadlink(path, buffer, size);
}

template <typename Call>
void replace(sqlite3_vfs* vfs, const char* name, Call* original, Call replacement) {
  *original = reinterpret_cast<Call>(vfs->xGetSystemCall(vfs, name));
  if (*original) vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(replacement));
}

}  // namespace

void holdDeviceFilesForSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall || !vfs->xGetSystemCall) return;
    replace<OpenCall>(vfs, "open", &systemOpen, openInDevice);
    replace<StatCall>(vfs, "stat", &systemStat, statInDevice);
    replace<StatCall>(vfs, "lstat", &systemLstat, lstatInDevice);
    replace<UnlinkCall>(vfs, "unlink", &systemUnlink, unlinkInDevice);
    replace<ReadlinkCall>(vfs, "readlink", &systemReadlink, readlinkInDevice);
  });
}

}  // namespace ns
