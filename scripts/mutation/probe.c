/* Loaded into every process of a test while the suite runs with coverage counts. It notes each program
 * that runs (so that a fault's tests are built with the programs they start), and writes a program's
 * counts before _exit, which skips the exit handlers that would: a child that ends so still says what
 * it ran. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((constructor)) static void noteProgram(void) {
  const int saved = errno;
  const char* log = getenv("QB_MUTANTS_PROGRAMS");
  char exe[4096];
  ssize_t n = log ? readlink("/proc/self/exe", exe, sizeof exe - 1) : -1;
  if (n > 0) {
    exe[n++] = '\n';
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, exe, (size_t)n) < 0) {
        /* A program not noted only builds fewer programs for its tests. */
      }
      close(fd);
    }
  }
  errno = saved;
}

void _exit(int status) {
  void (*dump)(void) = (void (*)(void))dlsym(RTLD_DEFAULT, "__gcov_dump");
  if (dump) dump();
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

void _Exit(int status) { _exit(status); }
