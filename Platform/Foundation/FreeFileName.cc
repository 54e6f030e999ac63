#include "Platform/Foundation/FreeFileName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FolderWrites.h"
#include "Platform/Foundation/OpenBeneath.h"
#include "Platform/Foundation/URL.h"

namespace ns {

namespace {
bool namesSomething(const std::string& path) {
  struct stat st;
  return lstatPath(path, &st) == 0;
}

// More numbered names than this in one folder are not tried.
constexpr int kMostNumberedNames = 100000;

// Gives the open file `fd` (made with O_TMPFILE) the name `name` in `folder`.
int linkUnnamed(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  // Without /proc (or leave to follow it), the privileged way.
  if (err == ENOENT || err == EACCES || err == EPERM) {
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
  }
  return err;
}
}  // namespace

std::string numberedName(const std::string& name, int n) {
  if (n == 0) return name;
  std::string ext = URL::fileURLWithPath(name).pathExtension();
  std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
  return stem + " (" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext);
}

std::string freeNameIn(const std::string& directory, const std::string& name) {
  for (int n = 0;; ++n) {
    std::string candidate = numberedName(name, n);
    if (!namesSomething(directory + "/" + candidate)) return candidate;
  }
}

std::optional<NewFile> NewFile::startIn(const std::string& folder, Error* error, mode_t mode,
                                       const std::string& name) {
  // The folder as a write of a file in it opens it (below the device, no
  // link on the way is followed).
  auto entry = openEntryToWrite(folder + "/new", error);
  if (!entry) return std::nullopt;
  NewFile file;
  file.folder_ = std::move(entry->folder);
  std::string plain = std::filesystem::path(folder).lexically_normal().string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  file.folderPath_ = plain;
  file.name_ = name;
  const int dir = file.folder_.fd();
  file.fd_ = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (file.fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
    // A file system without nameless files: a hidden one, removed when not kept.
    file.fd_ = createUniqueFileAt(dir, ".new-", 0600, &file.temporary_);
    if (file.fd_ >= 0 && ::fchmod(file.fd_, mode & ~processUmask()) != 0) file.discard();
    if (file.fd_ >= 0) {
      // createUniqueFileAt opens for writing only; reading back needs both.
      const int both = ::openat(dir, file.temporary_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      ::close(file.fd_);
      file.fd_ = both;
      if (both < 0) {
        const int err = errno;
        ::unlinkat(dir, file.temporary_.c_str(), 0);
        errno = err;
      }
    }
  }
  if (file.fd_ < 0) {
    setError(error, fileError(errno, folder, true, true));
    return std::nullopt;
  }
  return file;
}

NewFile::NewFile(NewFile&& other) noexcept { *this = std::move(other); }

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this == &other) return *this;
  discard();
  folder_ = std::move(other.folder_);
  folderPath_ = std::move(other.folderPath_);
  name_ = std::move(other.name_);
  temporary_ = std::move(other.temporary_);
  fd_ = other.fd_;
  kept_ = other.kept_;
  other.fd_ = -1;
  other.temporary_.clear();
  return *this;
}

NewFile::~NewFile() { discard(); }

void NewFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty() && folder_.fd() >= 0) ::unlinkat(folder_.fd(), temporary_.c_str(), 0);
  temporary_.clear();
}

bool NewFile::write(const uint8_t* data, size_t size, Error* error) {
  const std::string path = name_.empty() ? folderPath_ : folderPath_ + "/" + name_;
  if (fd_ < 0 || kept_) {
    setError(error, fileError(EBADF, path, true));
    return false;
  }
  if (writeAllTo(fd_, data, size)) return true;
  setError(error, fileError(errno, path, true));
  return false;
}

std::optional<std::string> NewFile::keepUnderFreeName(const std::string& name, Error* error) {
  if (fd_ < 0 || kept_ || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    setError(error, fileError(fd_ < 0 || kept_ ? EBADF : EINVAL, folderPath_ + "/" + name, true));
    return std::nullopt;
  }
  // What a full disk still holds back shows here, before any name is given.
  if (::fsync(fd_) != 0) {
    setError(error, fileError(errno, folderPath_ + "/" + name, true));
    discard();
    return std::nullopt;
  }
  const int dir = folder_.fd();
  for (int n = 0; n < kMostNumberedNames; ++n) {
    const std::string candidate = numberedName(name, n);
    const int err = temporary_.empty()
                        ? linkUnnamed(fd_, dir, candidate)
                        : (::linkat(dir, temporary_.c_str(), dir, candidate.c_str(), 0) == 0 ? 0 : errno);
    if (err == EEXIST) continue;  // taken, or taken meanwhile: the next one
    if (err != 0) {
      setError(error, fileError(err, folderPath_ + "/" + candidate, true));
      discard();
      return std::nullopt;
    }
    kept_ = true;
    discard();  // its hidden name, if it had one, goes; the file stays
    syncFolderAt(dir);
    return folderPath_ + "/" + candidate;
  }
  setError(error, fileError(EEXIST, folderPath_ + "/" + name, true));
  discard();
  return std::nullopt;
}

}  // namespace ns
