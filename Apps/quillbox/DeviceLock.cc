#include "Apps/quillbox/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Foundation/DeviceDirectoryCheck.h"

namespace quillbox {
namespace {

constexpr const char* kLockFile = "quillbox.lock";

// The holder's process id as it wrote it; it writes it just after taking
// the lock, so an empty file is given a moment.
std::string holder(int fd) {
  for (int tries = 0; tries < 50; ++tries) {
    char buffer[32] = {};
    ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    std::string text(buffer, n > 0 ? size_t(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "unknown";
}

}  // namespace

DeviceLock::Outcome DeviceLock::take(const std::string& directory, std::string* message) {
  const std::string path = directory + "/" + kLockFile;
  bool writable = true;
  // Never closed: the lock lasts as long as the process. A link in its
  // place is not followed (the process id would be written over whatever
  // it points at), nor is a pipe or a device file opened as one.
  constexpr int kNoFollow = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kNoFollow, 0600);
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | kNoFollow);
    if (fd < 0 && errno == ENOENT) return Outcome::Taken;
  }
  struct stat info {};
  if ((fd < 0 && errno == ELOOP) || (fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode))) {
    *message = ns::unsafeDeviceFileText(path, fd < 0);
    if (fd >= 0) ::close(fd);
    return Outcome::NotAFile;
  }
  // Another name of a file elsewhere (a hard link): its process id would
  // be written over that file.
  if (fd >= 0 && info.st_nlink > 1) {
    *message = ns::hardLinkedDeviceFileText(path);
    ::close(fd);
    return Outcome::NotAFile;
  }
  if (fd < 0) {
    *message = "cannot lock the device " + directory + ": " + std::strerror(errno);
    return Outcome::Failed;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      *message = "the device " + directory + " is in use by Quillbox (process " + holder(fd) + ")";
      ::close(fd);
      return Outcome::InUse;
    }
    *message = "cannot lock the device " + directory + ": " + std::strerror(errno);
    ::close(fd);
    return Outcome::Failed;
  }
  if (writable) {
    // Written over in place, then cut after it: emptying the file first
    // would free its block, and on a disk that discards freed blocks that
    // costs the launch milliseconds. (A reader meeting the old id's tail
    // reads again a moment later.)
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size()) ||
        (::fstat(fd, &info) == 0 && info.st_size > off_t(pid.size()) && ::ftruncate(fd, off_t(pid.size())) != 0)) {
      // A full disk: the lock holds all the same; only its holder goes unnamed.
    }
  }
  return Outcome::Taken;
}

}  // namespace quillbox
