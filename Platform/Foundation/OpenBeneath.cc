#include "Platform/Foundation/OpenBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/RegularFile.h"

namespace ns {
namespace {

// The names of `relative`, or nothing when one would climb out ("..") or
// it starts at the root. A last name spelt as a folder ("name/",
// "name/.") is followed by a last "." step, so that it is entered as one:
// a file there is no folder, and nothing is made in its name.
std::optional<std::vector<std::string>> stepsOf(const std::string& relative) {
  if (!relative.empty() && relative.front() == '/') return std::nullopt;
  std::vector<std::string> steps;
  size_t at = 0;
  while (at < relative.size()) {
    const size_t end = std::min(relative.find('/', at), relative.size());
    std::string step = relative.substr(at, end - at);
    if (step == "..") return std::nullopt;
    if (!step.empty() && step != ".") steps.push_back(std::move(step));
    at = end + 1;
  }
  if (relative.ends_with('/') || relative.ends_with("/.")) steps.emplace_back(".");
  return steps;
}

// What was opened, checked: a file that is no regular one (a pipe, a
// device, a socket) is let go, and one that passed emptied when asked.
int checked(int fd, int flags, bool folderToo) {
  if (fd < 0) {
    // A pipe with no reader, a socket or a device without its driver.
    if (errno == ENXIO || errno == ENODEV) errno = kNotRegularFileErrno;
    return -1;
  }
  struct stat info {};
  int err = 0;
  if (::fstat(fd, &info) != 0) err = errno;
  else if (flags & O_PATH) err = S_ISLNK(info.st_mode) ? ELOOP : 0;
  else if (S_ISDIR(info.st_mode)) err = (flags & O_DIRECTORY) || folderToo ? 0 : EISDIR;
  else if (!S_ISREG(info.st_mode)) err = kNotRegularFileErrno;
  else if ((flags & O_TRUNC) && info.st_size > 0 && ::ftruncate(fd, 0) != 0) err = errno;
  // Opened without waiting; read and written as the caller asked.
  if (err == 0 && !(flags & O_PATH) && !(flags & O_NONBLOCK))
    ::fcntl(fd, F_SETFL, flags & (O_APPEND | O_DIRECT | O_NOATIME));
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The flags of the open itself: never waiting, never through a last link,
// emptied only once checked. A place is opened through no last link by
// the way it is resolved (O_NOFOLLOW would open the link itself).
int openFlags(int flags) {
  if (flags & O_PATH) return (flags & (O_PATH | O_DIRECTORY)) | O_CLOEXEC;
  return (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
}

// The errno of a step `name` of `at` that could not be opened: a link met
// without being followed is said as one (O_NOFOLLOW says ENOTDIR of it
// where a folder was asked for).
int stepError(int at, const std::string& name, int err) {
  if (err != ENOTDIR && err != ELOOP) return err;
  struct stat info {};
  return ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) ? ELOOP : err;
}

// Whether `path` is spelt plainly already: no "." or ".." step, no empty
// one. Most are, and are looked up many times a launch.
bool isPlain(const std::string& path) {
  if (path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
      path.find("/../") != std::string::npos)
    return false;
  return !path.ends_with("/.") && !path.ends_with("/..") && path != "." && path != "..";
}

// Whether the kernel has been found to lack openat2: asked once.
std::atomic<bool> noOpenat2{false};

}  // namespace

int openBeneathStepByStep(int folder, const std::string& relative, int flags, unsigned mode, bool folderToo) {
  auto steps = stepsOf(relative);
  if (!steps) {
    errno = EXDEV;
    return -1;
  }
  if (steps->empty()) return checked(::openat(folder, ".", openFlags(flags), mode), flags, folderToo);
  HeldFolder here;
  int at = folder;
  for (size_t i = 0; i + 1 < steps->size(); ++i) {
    HeldFolder next(::openat(at, (*steps)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd() < 0) {
      errno = stepError(at, (*steps)[i], errno);
      return -1;
    }
    here = std::move(next);
    at = here.fd();
  }
  const int fd = ::openat(at, steps->back().c_str(), openFlags(flags) | O_NOFOLLOW, mode);
  if (fd < 0) errno = stepError(at, steps->back(), errno);
  return checked(fd, flags, folderToo);
}

int openBeneath(int folder, const std::string& relative, int flags, unsigned mode, bool folderToo) {
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    const int opening = openFlags(flags);
    open_how how{.flags = static_cast<uint64_t>(opening),
                 .mode = (opening & O_CREAT) || (opening & O_TMPFILE) == O_TMPFILE ? mode : 0,
                 .resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS};
    const std::string way = relative.empty() ? "." : relative;
    const int fd = static_cast<int>(::syscall(SYS_openat2, folder, way.c_str(), &how, sizeof how));
    if (fd >= 0 || (errno != ENOSYS && errno != E2BIG)) {
      // A last link where a folder is asked for is said as a link, as the
      // walk says it (links met on the way are refused as ELOOP already).
      if (fd < 0 && errno == ENOTDIR) errno = stepError(folder, way, errno);
      return checked(fd, flags, folderToo);
    }
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return openBeneathStepByStep(folder, relative, flags, mode, folderToo);
}

std::optional<DevicePlace> placeInCurrentDevice(const std::string& path) {
  if (path.empty() || !Device::isBooted()) return std::nullopt;
  const Device& device = Device::current();
  const std::string plain = isPlain(path) ? path : std::filesystem::path(path).lexically_normal().string();
  if (!isInDevice(device.directory(), plain)) return std::nullopt;
  auto held = device.folder();
  if (!held) return std::nullopt;
  std::string relative = plain.substr(device.directory().size());
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  return DevicePlace{std::move(held), std::move(relative)};
}

int openFolderOfPlace(const DevicePlace& place, std::string* name) {
  const size_t slash = place.relative.rfind('/');
  *name = slash == std::string::npos ? place.relative : place.relative.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..") {
    errno = EINVAL;
    return -1;
  }
  return openBeneath(place.device->fd(), slash == std::string::npos ? "" : place.relative.substr(0, slash),
                     O_PATH | O_DIRECTORY);
}

int openPath(const std::string& path, int flags, unsigned mode) {
  if (auto place = placeInCurrentDevice(path)) return openBeneath(place->device->fd(), place->relative, flags, mode);
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int lstatPath(const std::string& path, struct stat* info) {
  auto place = placeInCurrentDevice(path);
  if (!place) return ::lstat(path.c_str(), info);
  if (place->relative.empty()) return ::fstat(place->device->fd(), info);
  std::string name;
  HeldFolder folder(openFolderOfPlace(*place, &name));
  if (folder.fd() < 0) return -1;
  return ::fstatat(folder.fd(), name.c_str(), info, AT_SYMLINK_NOFOLLOW);
}

}  // namespace ns
