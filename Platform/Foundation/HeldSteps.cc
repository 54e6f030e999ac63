/*
 * Splits the environment value at its first colon and, at most once per process, blocks the
 * matching caller on the pipe until end of file.
 */
#include "Platform/Foundation/HeldSteps.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace ns {

void holdAtStep(std::string_view step) {
  static const std::string held = [] {
    const char* value = std::getenv("QUILLBOX_HOLD_AT");
    return std::string(value ? value : "");
  }();
  static std::atomic<bool> taken{false};
  const size_t colon = held.find(':');
  // The exchange is tested last, so a thread at another step does not use up the one hold.
  if (colon == std::string::npos || std::string_view(held).substr(0, colon) != step || taken.exchange(true)) return;
  const std::string fifo = held.substr(colon + 1);
  int fd;
  do fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  char byte;
  for (ssize_t n; (n = ::read(fd, &byte, 1)) != 0;)
    if (n < 0 && errno != EINTR) break;
  ::close(fd);
}

}  // namespace ns
