/*
 * Makes, fills, removes and syncs entries by name relative to an open folder descriptor, so each
 * step acts on that folder wherever its path leads by then. Failures come back through errno,
 * except that removal fills `err` and syncing reports none. Removal calls itself for nested
 * folders, passing down the descriptor just opened.
 */
#include "Platform/Foundation/FolderWrites.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

namespace ns {

bool writeAllTo(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int createUniqueFileAt(int folder, const std::string& prefix, mode_t mode, std::string* name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix;
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    const int fd =
        ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool removeEntryAt(int folder, const std::string& name, int& err) {
  if (::unlinkat(folder, name.c_str(), 0) == 0) return true;
  // A folder is refused as EISDIR (EPERM by some systems).
  const int unlinkError = errno;
  struct stat info {};
  // EPERM can also mean a file that may not be removed, so the entry's type decides. For anything
  // but a folder the errno of the first unlinkat is reported.
  if ((unlinkError != EISDIR && unlinkError != EPERM) ||
      ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
    err = unlinkError;
    return false;
  }
  const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) {
    err = errno;
    return false;
  }
  // Listed, and the listing's buffer let go before going deeper: a chain
  // of thousands of folders holds one descriptor a level, not a buffer too.
  const int listed = ::fcntl(inner, F_DUPFD_CLOEXEC, 0);
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // `inner` stays open for removing the children.
  DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!listing) {
    err = errno;
    if (listed >= 0) ::close(listed);
    ::close(inner);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(listing)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  ::closedir(listing);
  bool ok = true;
  // ENOENT means the child is already gone, which is as good as removed. After another failure the
  // remaining children are still tried.
  for (const std::string& child : names)
    if (!removeEntryAt(inner, child, err) && err != ENOENT) ok = false;
  ::close(inner);
  if (!ok) return false;
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
    err = errno;
    return false;
  }
  return true;
}

void syncFolderAt(int folder) {
  // fsync refuses a descriptor opened with O_PATH, so the folder is opened again for reading
  // through ".".
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace ns
