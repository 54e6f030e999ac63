// The transfer thread and the lives of sessions and tasks: one thread for
// the whole process, joined at exit; a task outlives the references to it
// and to its session; a task never resumed holds nothing up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/detail/Engine.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Network/tests/SessionTestSupport.h"

namespace net {
namespace {

using testing::Answer;
using testing::LoopbackHTTPServer;

int threadCount() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<int>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

bool hasThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::ifstream(task.path() / "comm") >> comm;
    if (comm == name) return true;
  }
  return false;
}

TEST(LifecycleTest, SessionsShareTheOneTransferThread) {
  LoopbackHTTPServer server;
  server.route("/x", Answer{.body = "x"});
  EXPECT_EQ(testing::load(*URLSession::shared(), server.url("/x")).text(), "x");
  EXPECT_TRUE(hasThreadNamed("quillbox-net"));
  int before = threadCount();
  std::vector<std::shared_ptr<URLSession>> sessions;
  for (int i = 0; i < 30; ++i) {
    sessions.push_back(URLSession::create(URLSessionConfiguration::defaultSessionConfiguration()));
    EXPECT_EQ(testing::load(*sessions.back(), server.url("/x")).text(), "x");
  }
  // Thirty live sessions, each with its own connection (and the server's
  // thread for it) and queue, and no thread of their own: the queues'
  // workers are shared too.
  EXPECT_EQ(server.connectionCount(), 31);
  EXPECT_LT(threadCount() - before - 30, 10);
}

// A task started while the engine has nothing to do goes out from the
// thread that starts it, and the engine's threads are woken once for it,
// to wait for the answer. While a transfer runs, the engine's leader sends
// the next ones.
TEST(LifecycleTest, ALoadOnAnIdleEngineIsSentByItsCallerWithOneWakeup) {
  LoopbackHTTPServer server;
  server.route("/x", Answer{.body = "x"});
  server.route("/stall", Answer{.body = "never whole", .cut = Answer::Cut::Stall, .cutAfter = 2});
  auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
  ASSERT_EQ(testing::load(*session, server.url("/x")).text(), "x");  // libcurl open, a connection kept

  // The thread that ran a handler may still be on its way back from it.
  auto untilIdle = [] {
    while (!detail::Engine::shared().isIdle()) std::this_thread::yield();
  };
  constexpr uint64_t kLoads = 20;
  uint64_t wakeups = detail::Engine::wakeups(), turns = detail::Engine::turnsLedByCallers();
  for (uint64_t i = 0; i < kLoads; ++i) {
    untilIdle();
    ASSERT_EQ(testing::load(*session, server.url("/x")).text(), "x");
  }
  EXPECT_EQ(detail::Engine::turnsLedByCallers() - turns, kLoads);
  EXPECT_LE(detail::Engine::wakeups() - wakeups, kLoads);

  auto stalling = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
  auto stalled = stalling->dataTask(URLRequest(server.url("/stall")), [](auto, auto, auto) {});
  stalled->resume();
  server.waitForRequests(kLoads + 2);
  turns = detail::Engine::turnsLedByCallers();
  for (uint64_t i = 0; i < kLoads; ++i) ASSERT_EQ(testing::load(*session, server.url("/x")).text(), "x");
  EXPECT_EQ(detail::Engine::turnsLedByCallers() - turns, 0u);
  stalled->cancel();
}

TEST(LifecycleTest, ATaskRunsOnWhenNobodyHoldsItOrItsSession) {
  LoopbackHTTPServer server;
  server.route("/slow", Answer{.body = "done", .delaySeconds = 0.2});
  testing::Waiter waiter;
  {
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
    session->dataTask(URLRequest(server.url("/slow")), waiter.dataHandler())->resume();
  }
  EXPECT_EQ(waiter.wait().text(), "done");

  // A task made and dropped without resuming does not keep its session
  // from becoming invalid.
  auto delegate = std::make_shared<testing::RecordingDelegate>();
  auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate);
  session->dataTask(URLRequest(server.url("/slow")));
  session->finishTasksAndInvalidate();
  EXPECT_TRUE(delegate->waitFor("invalid"));
}

TEST(LifecycleTest, ExitingWhileATransferWaitsEndsTheProcessCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LoopbackHTTPServer server;
        server.route("/stall", Answer{.body = "never whole", .cut = Answer::Cut::Stall, .cutAfter = 2});
        auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
        session->dataTask(URLRequest(server.url("/stall")), [](auto, auto, auto) { std::abort(); })->resume();
        server.waitForRequests(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A session whose last owner lets go once the transfer thread has stopped
// (the exit under way) keeps its connections to the process's end instead
// of losing them: under the leak checker the process still ends cleanly.
TEST(LifecycleTest, ASessionLetGoAfterTheTransferThreadStoppedEndsTheProcessCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LoopbackHTTPServer server;
        server.route("/x", Answer{.body = "x"});
        auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
        if (testing::load(*session, server.url("/x")).text() != "x") std::_Exit(2);
        dispatch::shutdown();
        session.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A handler may run on the transfer thread, which the exit stops: one that
// waits for the main queue then still gets it.
TEST(LifecycleTest, ExitingWhileAHandlerWaitsForTheMainQueueEndsTheProcessCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LoopbackHTTPServer server;
        server.route("/x", Answer{.body = "x"});
        auto queue = dispatch::Queue::serial("test.exit");
        auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), nullptr, queue);
        for (int i = 0; i < 5; ++i) testing::load(*session, server.url("/x"));
        std::atomic<bool> entered{false};
        session
            ->dataTask(URLRequest(server.url("/x")),
                       [&](auto, auto, auto) {
                         entered = true;
                         dispatch::Queue::main()->sync([] {});
                         std::fprintf(stderr, "the handler got the main queue\n");
                       })
            ->resume();
        while (!entered) ::usleep(1000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "the handler got the main queue");
}

}  // namespace
}  // namespace net
