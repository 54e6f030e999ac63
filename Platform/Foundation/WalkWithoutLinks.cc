/*
 * Visits a path and then, depth first, what its folders hold, each folder before its contents.
 * Inner folders are opened relative to their parent's descriptor with O_NOFOLLOW, so a link is
 * reported but not entered. A failure or a visitor's false unwinds the whole recursion.
 */
#include "Platform/Foundation/WalkWithoutLinks.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Foundation/OpenBeneath.h"

namespace ns {
namespace {

// Walks the folder open as `folder` (taken: closed here).
bool walkFolder(int folder, const std::string& below, int depth, int maxDepth, const WalkVisit& visit) {
  DIR* listing = ::fdopendir(folder);
  if (!listing) {
    // The descriptor passes to the listing only on success, so here it is still ours to close.
    const int err = errno;
    ::close(folder);
    errno = err;
    return false;
  }
  bool going = true;
  errno = 0;
  while (going) {
    struct dirent* entry = ::readdir(listing);
    if (!entry) {
      going = errno == 0;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      going = false;
      break;
    }
    const std::string path = below.empty() ? name : below + "/" + name;
    if (!visit(path, depth, info)) {
      going = false;
      break;
    }
    if (S_ISDIR(info.st_mode) && depth < maxDepth) {
      const int inner = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      going = inner >= 0 && walkFolder(inner, path, depth + 1, maxDepth, visit);
      // The reason a folder deeper failed is the walk's.
      if (!going) break;
    }
    // readdir() returns null both at the end and on failure; only errno tells them apart, so what
    // the visit left there is cleared.
    errno = 0;
  }
  // Saved because closedir() may overwrite the reason the caller reads.
  const int err = errno;
  ::closedir(listing);
  errno = err;
  return going;
}

}  // namespace

bool walkWithoutLinks(const std::string& path, int maxDepth, const WalkVisit& visit) {
  struct stat info {};
  if (lstatPath(path, &info) != 0) return false;
  if (!visit("", -1, info)) return false;
  if (!S_ISDIR(info.st_mode)) return true;
  const int folder = openPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  return folder >= 0 && walkFolder(folder, "", 0, maxDepth, visit);
}

}  // namespace ns
