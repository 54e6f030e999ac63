// Each transport error from a real cause, against the loopback server. An
// HTTP status is never one of them; a cut-off transfer always is one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Network/OfflineDevice.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Network/tests/SessionTestSupport.h"

namespace net {
namespace {

using testing::Answer;
using testing::LoopbackHTTPServer;

// A loopback port nothing listens on.
int closedPort() {
  // The address keeps port 0, which lets the system pick a free port; getsockname then reads which
  // one it was. listen is never called, so a connection to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The socket address holds the port in network byte order.
  return ntohs(address.sin_port);
}

// A loopback port where a plain HTTP server answers whatever arrives, once,
// with `answer` and closes: by default a 400, as a server does when a TLS
// handshake reaches it.
class PlainAnswerOnce {
 public:
  // The socket is bound and listening before the constructor returns, so port() can be used at
  // once and an early client waits in the backlog until the thread accepts it.
  explicit PlainAnswerOnce(
      std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread reads listener_ through this, so the object must stay in place until the
    // destructor has joined the thread.
    thread_ = std::thread([this, answer = std::move(answer)] {
      pollfd waiting{listener_, POLLIN, 0};
      // Waits at most 10 s for a client. Without the limit, a test that never connects could leave
      // the thread blocked in accept.
      if (::poll(&waiting, 1, 10000) != 1) return;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // One read is enough: the content does not matter, only that the client has spoken before
      // the answer goes out.
      char hello[512];
      (void)::recv(fd, hello, sizeof hello, 0);
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    });
  }
  ~PlainAnswerOnce() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown before this wakes a thread that is still polling, so the join need not last the
    // full 10 s. The close comes after it, so the thread never works on a descriptor that was
    // already closed and perhaps reused.
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class SessionErrorsTest : public ::testing::Test {
 protected:
  ns::testing::TemporaryDevice device;
  LoopbackHTTPServer server;
  std::shared_ptr<URLSession> session = URLSession::create(URLSessionConfiguration::ephemeralSessionConfiguration());
};

TEST_F(SessionErrorsTest, EachCodeComesFromItsCause) {
  // Far longer than the cuts at 1000 and 5000 bytes, so each of them leaves the body incomplete.
  std::string longBody = testing::patternBytes(200000);
  // Six times the 0.5 s timeout that quick() sets, so the head cannot arrive in time.
  server.route("/head-late", Answer{.body = "late", .delaySeconds = 3});
  server.route("/stall", Answer{.body = longBody, .cut = Answer::Cut::Stall, .cutAfter = 1000});
  server.route("/short", Answer{.body = longBody, .cut = Answer::Cut::Close, .cutAfter = 1000});
  // 5000 lies past the end of the first chunk at 4096 and before the end of the second at 8192, so
  // the close falls inside the second chunk.
  server.route("/mid-chunk", Answer{.body = longBody, .chunked = true, .chunkSize = 4096,
                                    .cut = Answer::Cut::Close, .cutAfter = 5000});
  // All five bytes of "whole" are sent and only the closing chunk is missing. Even then the body
  // counts as cut off.
  server.route("/last-chunk-missing", Answer{.body = "whole", .chunked = true, .cut = Answer::Cut::Close,
                                             .cutAfter = 5});
  server.route("/loop", Answer::redirect(302, "/loop"));
  server.route("/bad-status", Answer{.status = 1000, .body = "no status has four digits"});
  PlainAnswerOnce plainServer;
  // Ends after a header line without the empty line that would finish the head, so no response may
  // come of it.
  PlainAnswerOnce headCutShort("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");

  // The request is a function so that it is built only when its case runs; closedPort(), for one,
  // then picks its port right before the load.
  struct Case {
    const char* cause;
    std::function<URLRequest()> request;
    int64_t code;
    int status;  // of the response the task keeps, 0 for none
  };
  // path is copied because it is a parameter of the outer lambda and is gone by the time the
  // returned one runs. The test's own objects outlive the table and are used by reference.
  auto at = [&](const char* path) { return [&, path] { return URLRequest(server.url(path)); }; };
  auto quick = [&](const char* path) {
    return [&, path] {
      URLRequest request(server.url(path));
      request.setTimeoutInterval(0.5);
      return request;
    };
  };
  // The last column follows from how far the exchange got: 0 if no valid head arrived, 200 if the
  // transfer broke in the body, and 302 for the loop, where a redirect is the last response.
  const Case cases[] = {
      {"a closed port", [] { return URLRequest(*ns::URL::withString("http://127.0.0.1:" + std::to_string(closedPort()) + "/")); },
       kURLErrorCannotConnectToHost, 0},
      {"no head within 0.5 s", quick("/head-late"), kURLErrorTimedOut, 0},
      {"a stall in the body", quick("/stall"), kURLErrorTimedOut, 200},
      {"a body shorter than its length", at("/short"), kURLErrorNetworkConnectionLost, 200},
      {"a close mid-chunk", at("/mid-chunk"), kURLErrorNetworkConnectionLost, 200},
      {"no last chunk", at("/last-chunk-missing"), kURLErrorNetworkConnectionLost, 200},
      {"a close inside the head",
       [&] { return URLRequest(*ns::URL::withString("http://127.0.0.1:" + std::to_string(headCutShort.port()) + "/")); },
       kURLErrorNetworkConnectionLost, 0},
      {"a host that is not mapped", [] { return URLRequest(*ns::URL::withString("https://config.quillbox.example/a")); },
       kURLErrorNotConnectedToInternet, 0},
      {"a scheme other than http", [&] { return URLRequest(*ns::URL::withString("ftp://127.0.0.1/x")); },
       kURLErrorUnsupportedURL, 0},
      {"redirects without end", at("/loop"), kURLErrorHTTPTooManyRedirects, 302},
      {"a status line no client accepts", at("/bad-status"), kURLErrorBadServerResponse, 0},
      {"a TLS handshake answered in plain HTTP",
       [&] { return URLRequest(*ns::URL::withString("https://127.0.0.1:" + std::to_string(plainServer.port()) + "/")); },
       kURLErrorSecureConnectionFailed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    URLRequest request = c.request();
    auto start = std::chrono::steady_clock::now();
    testing::Outcome outcome = testing::load(*session, request);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Asserted because the lines below read through the error.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), c.code);
    // Holds even for /stall and /short, where the server sends 1000 bytes before the failure.
    EXPECT_FALSE(outcome.data) << "no body passes for whole";
    EXPECT_EQ(outcome.status(), c.status);
    const ns::Value* failing = outcome.error->userInfo().find(kURLErrorFailingURLStringErrorKey);
    ASSERT_TRUE(failing && failing->asString());
    if (c.code == kURLErrorTimedOut) {
      // The lower limit leaves a little room below 0.5 s for timer precision. The upper one stays
      // under the 3 s delay of /head-late, so a task that merely waited for the late head would
      // fail here.
      EXPECT_GE(seconds, 0.45);
      EXPECT_LT(seconds, 2.5);
    }
  }
  // Six single requests; the loop: the first and 16 redirects followed.
  EXPECT_EQ(server.requests().size(), 6u + 17u) << "the offline host and the ftp URL never reach the wire";
}

TEST_F(SessionErrorsTest, AnUnmappedHostFailsAtOnceAndAMappedOneReachesItsPort) {
  // The mapping supplies the port as well, so the URLs below need none.
  ASSERT_TRUE(mapHostToLoopback("config.quillbox.example", server.port()));
  server.route("/a/config.plist", Answer{.body = "mapped"});

  auto start = std::chrono::steady_clock::now();
  testing::Outcome offline = testing::load(*session, *ns::URL::withString("http://other.quillbox.example/"));
  // Half a second leaves no room for waiting out a timeout: the host has to be turned down at
  // once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(offline.errorCode(), kURLErrorNotConnectedToInternet);

  // The mapping was made in lower case, so the lookup must ignore case, while the response's URL
  // and the Host field keep the caller's spelling.
  testing::Outcome mapped = testing::load(*session, *ns::URL::withString("http://CONFIG.quillbox.example/a/config.plist"));
  ASSERT_EQ(mapped.errorCode(), 0);
  EXPECT_EQ(mapped.text(), "mapped");
  EXPECT_EQ(mapped.response->url().absoluteString(), "http://CONFIG.quillbox.example/a/config.plist");
  // Only the mapped request arrived, and the assertion also guards the index on the next line.
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].header("Host"), "CONFIG.quillbox.example");
}

TEST_F(SessionErrorsTest, CancellingEndsTheTaskOnceAsCancelled) {
  // Three of eleven bytes arrive and then the server falls silent, so only the cancel can end the
  // task soon.
  server.route("/stall", Answer{.body = "never whole", .cut = Answer::Cut::Stall, .cutAfter = 3});
  testing::Waiter running;
  auto task = session->dataTask(URLRequest(server.url("/stall")), running.dataHandler());
  task->resume();
  // Makes sure that the cancel meets a request already on the wire, not a task still waiting to
  // start.
  ASSERT_TRUE(server.waitForRequests(1));
  task->cancel();
  // A repeated cancel must change nothing, whether or not the first has taken full effect.
  task->cancel();
  testing::Outcome outcome = running.wait();
  EXPECT_EQ(outcome.errorCode(), kURLErrorCancelled);
  EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
  EXPECT_EQ(task->error()->code(), kURLErrorCancelled);

  testing::Waiter unstarted;
  // This task is cancelled before it starts. Its handler must still be called, or the wait below
  // would not get an outcome.
  auto never = session->dataTask(URLRequest(server.url("/stall")), unstarted.dataHandler());
  never->cancel();
  never->resume();  // too late: it has ended
  EXPECT_EQ(unstarted.wait().errorCode(), kURLErrorCancelled);
  // Still the one request of the first task.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SessionErrorsTest, AMissingUploadFileFailsWithoutARequest) {
  testing::Waiter waiter;
  // No file was made at this path. The failure has to come through the handler like any other
  // error, and before anything is sent.
  session->uploadTask(testing::requestTo(server.url("/u"), "POST"), ns::URL::fileURLWithPath(device.path("missing")),
                      waiter.dataHandler())
      ->resume();
  EXPECT_EQ(waiter.wait().errorCode(), kURLErrorFileDoesNotExist);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace net
