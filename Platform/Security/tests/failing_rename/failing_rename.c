/* Preloaded into a program by tests (LD_PRELOAD): a rename onto a file
 * named QUILLBOX_FAIL_RENAME_ONTO (the last name of the target, in any
 * folder) fails with EIO, as a disk that fails the write of its folder
 * makes it fail. The test file systems never fail a rename, so a program's
 * answer to one failing midway is otherwise never seen. Every other rename
 * goes on as it would; with QUILLBOX_FAIL_RENAME_ONCE set, only the first
 * onto that name fails. With QUILLBOX_FAIL_LINK set, every second name
 * (linkat) is refused with EPERM, as on a volume that has none. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

static int failed = 0;

static int failsOnto(const char* to) {
  const char* name = getenv("QUILLBOX_FAIL_RENAME_ONTO");
  if (!name || !*name || !to) return 0;
  const char* slash = strrchr(to, '/');
  if (strcmp(slash ? slash + 1 : to, name) != 0) return 0;
  const char* once = getenv("QUILLBOX_FAIL_RENAME_ONCE");
  if (once && *once && failed) return 0;
  failed = 1;
  return 1;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  if (failsOnto(to)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return real(fromFolder, from, toFolder, to);
}

int rename(const char* from, const char* to) {
  if (failsOnto(to)) {
    errno = EIO;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  const char* fails = getenv("QUILLBOX_FAIL_LINK");
  if (fails && *fails) {
    errno = EPERM;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  return real(fromFolder, from, toFolder, to, flags);
}
