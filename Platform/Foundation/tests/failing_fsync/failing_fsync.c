/* Preloaded into a program by tests (LD_PRELOAD): fsync and fdatasync of a
 * file in the folder named by QUILLBOX_FAIL_FSYNC_IN fail with EIO, as a
 * disk that cannot keep what was written makes them fail. The test file
 * systems (tmpfs) never fail them, so a program's answer to the failure is
 * otherwise never seen. Every other file syncs as it would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int inFailingFolder(int fd) {
  const char* folder = getenv("QUILLBOX_FAIL_FSYNC_IN");
  if (!folder || !*folder) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  size_t length = strlen(folder);
  while (length > 1 && folder[length - 1] == '/') --length;
  /* A file of the folder itself, named or not yet ("/folder/#123 (deleted)"). */
  return strncmp(path, folder, length) == 0 && path[length] == '/' && !strchr(path + length + 1, '/');
}

int fsync(int fd) {
  if (inFailingFolder(fd)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (inFailingFolder(fd)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}
