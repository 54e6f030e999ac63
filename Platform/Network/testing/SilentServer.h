// For tests: a server on 127.0.0.1 that accepts every connection and never
// sends a byte (nor closes one) while it lives, as a server that hangs
// does, to plain requests and TLS handshakes alike. One that trickles
// sends a plain HTTP answer without end, a byte a second on each
// connection (its head too), so that no wait for a silence ever ends.
#pragma once

#include <memory>

namespace net::testing {

class SilentServer {
 public:
  explicit SilentServer(bool trickles = false);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const;  // 0 when it could not listen
  int connectionCount() const;
  // The bytes trickled so far, on all connections.
  int bytesSent() const;
  // Waits (real time) until `count` connections came; the bound only ends
  // a test that already failed.
  bool waitForConnections(int count, double timeoutSeconds = 60) const;

  struct State;  // internal

 private:
  std::shared_ptr<State> state_;
};

}  // namespace net::testing
