/*
 * Reads a whole file through one descriptor, holding it to the limit both by its reported size and
 * by the bytes gathered.
 */
#include "Libraries/CrashReporter/Support/DVCRRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Foundation/RegularFile.h"

bool DVCRIsRegularFileEntry(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<ns::Data> DVCRContentsOfRegularFile(const std::string& path, uint64_t limit, ns::Error* error) {
  const int fd = ns::openRegularFile(path, O_NOFOLLOW);
  if (fd < 0) {
    ns::setError(error, ns::Error::posix(errno, path));
    return std::nullopt;
  }
  auto tooLarge = [&] {
    ::close(fd);
    ns::setError(error, ns::Error::posix(EFBIG, path));
    return std::nullopt;
  };
  struct stat info;
  // A failed fstat is not fatal, because the loop below enforces the limit as well.
  if (::fstat(fd, &info) == 0 && uint64_t(info.st_size) > limit) return tooLarge();
  ns::Data contents;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      ns::setError(error, ns::Error::posix(err, path));
      return std::nullopt;
    }
    if (got == 0) break;
    // With a limit of 10, a file of exactly 10 bytes is returned and an 11th byte gives EFBIG.
    if (contents.size() + size_t(got) > limit) return tooLarge();  // grown while read
    contents.insert(contents.end(), chunk, chunk + got);
  }
  ::close(fd);
  return contents;
}
