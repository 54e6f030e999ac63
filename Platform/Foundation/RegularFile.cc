#include "Platform/Foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ns {

int openRegularFile(const std::string& path, int extraFlags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) return -1;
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

}  // namespace ns
