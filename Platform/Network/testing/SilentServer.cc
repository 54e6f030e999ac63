#include "Platform/Network/testing/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace net::testing {

struct SilentServer::State {
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  mutable std::condition_variable accepted;
  std::vector<int> connections;

  void acceptLoop() {
    for (;;) {
      pollfd watched[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) continue;
      if (watched[1].revents) return;
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.push_back(fd);
      accepted.notify_all();
    }
  }
};

SilentServer::SilentServer() : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state.listenFd < 0 || ::bind(state.listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(state.listenFd, 64) != 0 ||
      ::getsockname(state.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(state.stopPipe, O_CLOEXEC) != 0)
    return;
  state.port = ntohs(address.sin_port);
  state.acceptor = std::thread([&state] { state.acceptLoop(); });
}

SilentServer::~SilentServer() {
  State& state = *state_;
  if (state.acceptor.joinable()) {
    char byte = 0;
    (void)!::write(state.stopPipe[1], &byte, 1);
    state.acceptor.join();
  }
  for (int fd : state.connections) ::close(fd);
  for (int fd : {state.listenFd, state.stopPipe[0], state.stopPipe[1]})
    if (fd >= 0) ::close(fd);
}

int SilentServer::port() const { return state_->port; }

int SilentServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->connections.size());
}

bool SilentServer::waitForConnections(int count, double timeoutSeconds) const {
  std::unique_lock lock(state_->mutex);
  return state_->accepted.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                   [&] { return static_cast<int>(state_->connections.size()) >= count; });
}

}  // namespace net::testing
