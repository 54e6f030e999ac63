/*
 * Accepts loopback connections and leaves them unanswered, or, when trickling, feeds each a byte a
 * second of an HTTP answer. One thread does both: it polls the listening socket and a stop pipe,
 * and uses the poll timeout to wake for the next byte. `connections` only grows while the server
 * lives, so an index pairs a descriptor with its count in `sent`. The mutex covers these against
 * the public counters, and the destructor joins the thread before it closes the descriptors.
 */
#include "Platform/Network/testing/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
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
  bool trickles = false;
  // Also the position in the answer; size_t(-1) marks a connection that gets no more bytes.
  std::vector<size_t> sent;  // per connection, when trickling
  int bytesSent = 0;

  // The next byte of the endless answer on each connection still open.
  void trickle() {
    static const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n";
    std::lock_guard lock(mutex);
    // Connections accepted since the last round start at 0; the others keep their counts.
    sent.resize(connections.size(), 0);
    for (size_t i = 0; i < connections.size(); ++i) {
      if (sent[i] == size_t(-1)) continue;
      // The head first, then 'x' as the body. At a byte a second the announced 1000000 bytes would
      // take over eleven days.
      char byte = sent[i] < head.size() ? head[sent[i]] : 'x';
      // MSG_NOSIGNAL turns SIGPIPE into an error, and MSG_DONTWAIT keeps this thread from blocking
      // while it holds the mutex.
      if (::send(connections[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
        ++sent[i];
        ++bytesSent;
      } else {
        sent[i] = size_t(-1);  // the client left
      }
    }
  }

  void acceptLoop() {
    auto nextByte = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      int timeout = -1;
      if (trickles) {
        // Clamped at 0 because poll() takes a negative timeout as no limit. The cast rounds down,
        // so with 0.4 ms left poll() returns at once and the loop goes round until the byte is
        // due.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextByte - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd watched[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      int ready = ::poll(watched, 2, timeout);
      if (ready < 0) continue;
      if (watched[1].revents) return;
      if (trickles && std::chrono::steady_clock::now() >= nextByte) {
        trickle();
        // Steps from the planned time, not from now, so lateness doesn't add up: a byte sent 0.3 s
        // late is followed by one 0.7 s later.
        nextByte += std::chrono::seconds(1);
      }
      if (!(watched[0].revents & POLLIN)) continue;
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      connections.push_back(fd);
      accepted.notify_all();
    }
  }
};

// Doesn't throw: on a failure the port stays 0 and no thread starts, which the destructor allows
// for.
SilentServer::SilentServer(bool trickles) : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.trickles = trickles;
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

// After the join no other server thread is left, so `connections` is read without the lock.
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

// Includes connections whose client has left, as none is removed.
int SilentServer::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->connections.size());
}

int SilentServer::bytesSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytesSent;
}

bool SilentServer::waitForConnections(int count, double timeoutSeconds) const {
  std::unique_lock lock(state_->mutex);
  return state_->accepted.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                   [&] { return static_cast<int>(state_->connections.size()) >= count; });
}

}  // namespace net::testing
