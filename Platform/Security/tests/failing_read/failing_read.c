/* Preloaded into a program by tests (LD_PRELOAD): reads of one file, named
 * by its last name in any folder, fail as a disk or a signal makes them
 * fail. The first read of QUILLBOX_INTERRUPT_READ_OF fails with EINTR, as a
 * read cut short by a signal does, and leaves errno so for the calls after
 * it; every read of QUILLBOX_FAIL_READ_OF fails with EIO, as a bad sector
 * makes it fail. Reads at an offset (pread, as SQLite reads its files) are
 * failed apart: every one of QUILLBOX_FAIL_PREAD_OF that starts at or past
 * QUILLBOX_FAIL_PREAD_FROM bytes (0 when unset) fails with the errno
 * QUILLBOX_FAIL_PREAD_WITH (a number; EIO when unset), so that the start of
 * a file reads and the rest does not. Local files are never
 * interrupted or unreadable in the tests, so a program's answer to either is
 * otherwise never seen. Every other read goes on as it would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int interrupted = 0;

static int isNamedFile(int fd, const char* variable) {
  const char* name = getenv(variable);
  if (!name || !*name) return 0;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  const char* slash = strrchr(target, '/');
  return strcmp(slash ? slash + 1 : target, name) == 0;
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (isNamedFile(fd, "QUILLBOX_FAIL_READ_OF")) {
    errno = EIO;
    return -1;
  }
  if (!interrupted && isNamedFile(fd, "QUILLBOX_INTERRUPT_READ_OF")) {
    interrupted = 1;
    errno = EINTR;
    return -1;
  }
  ssize_t (*real)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  return real(fd, buffer, size);
}

static int failsAt(int fd, off_t offset) {
  if (!isNamedFile(fd, "QUILLBOX_FAIL_PREAD_OF")) return 0;
  const char* from = getenv("QUILLBOX_FAIL_PREAD_FROM");
  if (offset < (from && *from ? (off_t)strtoll(from, NULL, 10) : 0)) return 0;
  const char* with = getenv("QUILLBOX_FAIL_PREAD_WITH");
  errno = with && *with ? atoi(with) : EIO;
  return 1;
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  if (failsAt(fd, (off_t)offset)) return -1;
  ssize_t (*real)(int, void*, size_t, off64_t) = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
  return real(fd, buffer, size, offset);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (failsAt(fd, offset)) return -1;
  ssize_t (*real)(int, void*, size_t, off_t) = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  return real(fd, buffer, size, offset);
}
