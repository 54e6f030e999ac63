// `wait` waits for a transfer the app has under way even when it is the
// only thing left: nothing queued on the main queue, no other queue at work,
// one request whose server has yet to answer.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

#include "Apps/quillbox/BackgroundWait.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace quillbox {
namespace {

TEST(BackgroundWaitTest, ATransferAloneUnderWayIsWaitedForToItsEnd) {
  net::testing::LoopbackHTTPServer server;
  auto session = net::URLSession::create(net::URLSessionConfiguration::defaultSessionConfiguration());
  // The process's first transfer also sets its engine up on the queues,
  // which keeps a wait going by itself: the second has only itself.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::string path = "/held-" + std::to_string(round);
    server.route(path, [released](const net::testing::RecordedRequest&) {
      released.wait();
      return net::testing::Answer{.body = "late"};
    });
    std::atomic<bool> heard{false};
    session
        ->dataTask(net::URLRequest(server.url(path)),
                   [&](std::optional<ns::Data>, std::optional<net::HTTPURLResponse>, std::optional<ns::Error>) {
                     heard = true;
                   })
        ->resume();
    ASSERT_TRUE(server.waitForRequests(size_t(round)));
    // The answer is let go by the wait's own first round on the main queue:
    // after it, the transfer alone keeps the wait going.
    dispatch::Queue::main()->async([&] { release.set_value(); });

    std::vector<std::string> running;
    EXPECT_EQ(waitForBackgroundWork(60, &running), WaitOutcome::Ended);
    EXPECT_TRUE(heard) << "the wait ended before the transfer's end was heard";
    EXPECT_TRUE(running.empty());
  }
}

}  // namespace
}  // namespace quillbox
