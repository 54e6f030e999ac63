/*
 * Wraps one file descriptor in an object that owns it, serializes the calls that use it and turns
 * errno values into errors. The factories go through one open routine that picks how the path is
 * reached, depending on writing and on whether the path lies in the current device. Reads, writes
 * and seeks then share the descriptor's single offset, so each moves where the next one starts.
 * Closing swaps the descriptor for -1, after which system calls fail with EBADF and the destructor
 * has nothing left to close.
 */
#include "Platform/Foundation/FileHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/OpenBeneath.h"
#include "Platform/Foundation/RegularFile.h"

namespace ns {

std::unique_ptr<FileHandle> FileHandle::open(const std::string& path, int flags, bool forWriting, Error* error) {
  // A file written to is never reached through a link nor a pipe.
  // A file of the device is reached from its folder held since boot.
  auto place = forWriting ? std::nullopt : placeInCurrentDevice(path);
  // The mode argument is 0 because the flags passed by the factories never include O_CREAT.
  int fd = forWriting ? openFileToWriteAt(AT_FDCWD, path, flags, 0, isInCurrentDevice(path))
           : place    ? openBeneath(place->device->fd(), place->relative, flags)
                      : ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gets the reading code even when opened for writing, since ENOENT turns the
    // flag off. EACCES on a write open keeps it and gives kFileWriteNoPermissionError.
    setError(error, fileError(errno, path, forWriting && errno != ENOENT));
    return nullptr;
  }
  return std::unique_ptr<FileHandle>(new FileHandle(fd, path));
}

std::unique_ptr<FileHandle> FileHandle::forReading(const std::string& path, Error* error) {
  return open(path, O_RDONLY, false, error);
}
std::unique_ptr<FileHandle> FileHandle::forWriting(const std::string& path, Error* error) {
  return open(path, O_WRONLY, true, error);
}
std::unique_ptr<FileHandle> FileHandle::forUpdating(const std::string& path, Error* error) {
  return open(path, O_RDWR, true, error);
}
std::unique_ptr<FileHandle> FileHandle::withFileDescriptor(int fd, std::string path) {
  return std::unique_ptr<FileHandle>(new FileHandle(fd, std::move(path)));
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns false so that bool methods can end with `return fail(...)`; methods with an optional
// result call it and return nullopt themselves.
bool FileHandle::fail(int err, Error* error) const {
  setError(error, Error::posix(err, path_));
  return false;
}

// One read may deliver less than asked, so the loop goes on until `count` bytes or the end. The
// whole `count` is allocated up front. After an error the bytes already read are dropped, though
// the offset has moved past them.
std::optional<Data> FileHandle::readUpToCount(size_t count, Error* error) {
  std::lock_guard lock(mutex_);
  Data data(count);
  size_t filled = 0;
  while (filled < count) {
    ssize_t n = ::read(fd_, data.data() + filled, count - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(errno, error);
      return std::nullopt;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  data.resize(filled);
  return data;
}

std::optional<Data> FileHandle::readToEnd(Error* error) {
  std::lock_guard lock(mutex_);
  Data data;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail(errno, error);
      return std::nullopt;
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  return data;
}

// Takes no lock here: the mutex is not recursive and the overload called locks it.
bool FileHandle::write(const Data& data, Error* error) {
  return write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

bool FileHandle::write(std::string_view text, Error* error) {
  std::lock_guard lock(mutex_);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    // Bytes written before the failure stay in the file and the offset stays behind them.
    if (n < 0) return fail(errno, error);
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<uint64_t> FileHandle::seekToEnd(Error* error) {
  std::lock_guard lock(mutex_);
  off_t at = ::lseek(fd_, 0, SEEK_END);
  if (at < 0) {
    fail(errno, error);
    return std::nullopt;
  }
  return static_cast<uint64_t>(at);
}

bool FileHandle::seek(uint64_t offset, Error* error) {
  std::lock_guard lock(mutex_);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(errno, error);
  return true;
}

std::optional<uint64_t> FileHandle::offset(Error* error) {
  std::lock_guard lock(mutex_);
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    fail(errno, error);
    return std::nullopt;
  }
  return static_cast<uint64_t>(at);
}

bool FileHandle::truncate(uint64_t size, Error* error) {
  std::lock_guard lock(mutex_);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(errno, error);
  // ftruncate leaves the offset alone. With the offset at 100 and a cut to 10, the next write
  // would otherwise land at 100 and leave a gap of zeros.
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return fail(errno, error);
  return true;
}

bool FileHandle::synchronize(Error* error) {
  std::lock_guard lock(mutex_);
  if (::fsync(fd_) != 0) return fail(errno, error);
  return true;
}

bool FileHandle::close(Error* error) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return fail(EBADF, error);
  int fd = fd_;
  // Cleared before the system call, so a failed close is not repeated: Linux has usually released
  // the number by then, and it may already belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno, error);
  return true;
}

}  // namespace ns
