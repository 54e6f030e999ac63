#include "Platform/Foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/OpenBeneath.h"

namespace ns {

int openRegularFile(const std::string& path, int extraFlags) {
  // A file of the device is reached from its folder held since boot, and
  // through no link whatever `extraFlags` say.
  if (auto place = placeInCurrentDevice(path))
    return openBeneath(place->device->fd(), place->relative, O_RDONLY | (extraFlags & ~O_NOFOLLOW));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    // A socket, or a device without its driver, cannot be opened at all:
    // it is no file to read either, not an address that is missing.
    if (errno == ENXIO || errno == ENODEV) errno = kNotRegularFileErrno;
    return -1;
  }
  struct stat info {};
  int err = 0;
  if (::fstat(fd, &info) != 0) err = errno;
  else if (S_ISDIR(info.st_mode)) err = EISDIR;
  else if (!S_ISREG(info.st_mode)) err = kNotRegularFileErrno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int openFileToWriteAt(int folder, const std::string& name, int flags, unsigned mode, bool soleName) {
  // Emptied only once it has passed: a pipe or another name's file stays as it is.
  const bool truncate = flags & O_TRUNC;
  HeldFolder held;
  std::string inHeld;
  if (folder == AT_FDCWD) {
    // A file of the device named by its path: in its folder reached from
    // the device's, held since boot, through no link.
    if (auto place = placeInCurrentDevice(name)) {
      held = HeldFolder(openFolderOfPlace(*place, &inHeld));
      if (held.fd() < 0) return -1;
      folder = held.fd();
    }
  }
  const std::string& last = held.fd() >= 0 ? inHeld : name;
  const int fd = ::openat(folder, last.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A pipe with no reader, a socket or a device without its driver.
    if (errno == ENXIO || errno == ENODEV) errno = kNotRegularFileErrno;
    return -1;
  }
  struct stat info {};
  int err = 0;
  if (::fstat(fd, &info) != 0) err = errno;
  else if (!S_ISREG(info.st_mode)) err = kNotRegularFileErrno;
  else if (soleName && info.st_nlink > 1) err = kHardLinkedFileErrno;
  else if (truncate && info.st_size > 0 && ::ftruncate(fd, 0) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace ns
