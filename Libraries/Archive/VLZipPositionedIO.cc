/*
 * Repeats pread or pwrite until the whole length has moved, leaving the descriptor's own file
 * position alone; a zero length succeeds without a call.
 */
#include "Libraries/Archive/VLZipPositionedIO.h"

#include <errno.h>
#include <unistd.h>

bool VLZipReadAt(int fd, uint64_t offset, unsigned char* out, size_t length) {
  while (length > 0) {
    ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes is the end of the file, where trying again would loop forever.
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool VLZipWriteAt(int fd, uint64_t offset, const unsigned char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}
