// For tests of what a call leaves in the process and what the system may
// answer it: the descriptors left open, descriptor 0 free (a program
// started without standard input), a thread that meets file permissions
// as any user does, a kernel that refuses one call (or ends the process
// at it), and a child that writes its line counts before it leaves.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <set>

// Written by a build that counts lines; absent from any other.
extern "C" void __gcov_dump() __attribute__((weak));

namespace ns::testing {

// Leaves a death test's child, its line counts written first (_Exit
// skips what would write them).
[[noreturn]] inline void leave(int code) {
  if (__gcov_dump) __gcov_dump();
  std::_Exit(code);
}

// The descriptors open in this process, by number: asked one by one, as
// a listing of /proc/self/fd may itself be what a test has the kernel
// refuse. A leak takes the lowest free number, well below the bound.
inline std::set<int> openDescriptors() {
  std::set<int> open;
  for (int fd = 0; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) open.insert(fd);
  return open;
}

// Runs `body` with descriptor 0 closed, so that the first descriptor
// opened takes it; whether 0 is free again once `body` has let go of
// what it opened. Standard input is put back either way.
template <class Body>
bool leavesDescriptorZeroFree(Body&& body) {
  const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  ::close(0);
  body();
  const bool zeroFree = ::fcntl(0, F_GETFD) == -1;
  if (saved >= 0) {
    ::dup2(saved, 0);
    ::close(saved);
  }
  return zeroFree;
}

// Sets this thread's effective capabilities to override no permission of
// a file (root's included), so that they are checked as for anyone.
inline bool checkPermissionsOnThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

#if defined(__x86_64__)
// Has the kernel answer the system call `nr` with `answer` (a seccomp
// return: an error, or the end of the process) from now on, in this
// process: always, or only when its argument `arg` (0-5) has `value` in its
// low 32 bits.
inline bool answerSystemCall(int nr, uint32_t answer, int arg = -1, uint32_t value = 0) {
  // Asked about nothing, the call's number is loaded again and matches.
  const auto loaded = static_cast<uint32_t>(arg < 0 ? offsetof(seccomp_data, nr)
                                                    : offsetof(seccomp_data, args) + 8 * static_cast<size_t>(arg));
  const uint32_t matched = arg < 0 ? static_cast<uint32_t>(nr) : value;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The argument, when one is asked about (little-endian: its low half first).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, loaded),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, matched, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, answer),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// The same with the error `err`.
inline bool refuseSystemCall(int nr, int err, int arg = -1, uint32_t value = 0) {
  return answerSystemCall(nr, SECCOMP_RET_ERRNO | static_cast<uint32_t>(err), arg, value);
}
#endif

}  // namespace ns::testing
