// Waits on a child program, counted in checks a millisecond apart so that a
// loaded machine only makes them slower, never wrong.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace quillbox::testing {

// Until the write end of a pipe whose reader stopped reading takes no more,
// up to a minute. Whether it filled.
inline bool waitUntilPipeIsFull(int writeEnd) {
  pollfd room{writeEnd, POLLOUT, 0};
  for (int checks = 0; checks < 60000 && ::poll(&room, 1, 0) == 1; ++checks) ::usleep(1000);
  return ::poll(&room, 1, 0) == 0;
}

// The child's wait status once it has ended, looked for `checks` times;
// none while it still runs.
inline std::optional<int> waitForExit(pid_t pid, int checks) {
  int status = 0;
  for (int check = 0; check < checks; ++check) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    ::usleep(1000);
  }
  return std::nullopt;
}

// The same for up to a minute; a child still running then is killed, and
// gives none.
inline std::optional<int> waitOrKill(pid_t pid) {
  auto status = waitForExit(pid, 60000);
  if (!status) {
    ::kill(pid, SIGKILL);
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
  }
  return status;
}

}  // namespace quillbox::testing
