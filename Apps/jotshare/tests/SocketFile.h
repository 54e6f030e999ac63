// For tests that put a socket where a file is expected.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace jotshare::testing {

// A socket file at `path`, nothing listening on it. It is bound at the
// short `bindPath` (a socket's path has a small limit), then renamed.
inline bool makeSocketFile(const std::string& path, const std::string& bindPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (bindPath.size() >= sizeof address.sun_path) return false;
  bindPath.copy(address.sun_path, bindPath.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return bound && std::rename(bindPath.c_str(), path.c_str()) == 0;
}

}  // namespace jotshare::testing
