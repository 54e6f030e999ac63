// The end of the network for a program on its way out: transfers that a
// server holds (it accepts and never answers) are cancelled at once, those
// a thread waits for included, and none starts afterwards. The end is for
// good, so each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Network/EndOfTransfers.h"
#include "Platform/Network/SynchronousLoad.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Network/testing/SilentServer.h"
#include "Platform/Network/tests/SessionTestSupport.h"

namespace net {
namespace {

using testing::SilentServer;

ns::URL silentURL(const SilentServer& server) {
  return *ns::URL::withString("http://127.0.0.1:" + std::to_string(server.port()) + "/config.plist");
}

// The error code a wait for a load found, 0 for none, or 1 when the load
// was still under way after `seconds` (its own time-out is a minute away).
int64_t codeWithin(std::future<int64_t>& load, double seconds) {
  if (load.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) return 1;
  return load.get();
}

// Held by a silent server: a load a worker waits for and a session's task.
// The end cancels both, and what starts afterwards fails at once without
// connecting. The program asks for it, or it comes with the dispatch
// layer's shutdown at exit, which then need not wait for the worker (what
// the task's queue would run is dropped there, so only the load is seen).
TEST(EndOfTransfersTest, EndingCancelsWhatASilentServerHoldsAndRefusesWhatFollows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    bool byShutdown;
    const char* seen;
  };
  const Case cases[] = {
      {false, "waited: -999\ntask: -999\nlater task: -999\nlater load: -999, connections 2\n"},
      {true, "waited: -999\nlater load: -999, connections 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byShutdown ? "ended by the shutdown" : "ended by the program");
    EXPECT_EXIT(
        {
          SilentServer server;
          auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
          testing::Waiter task;
          session->dataTask(URLRequest(silentURL(server)), task.dataHandler())->resume();
          std::promise<int64_t> outcome;
          std::future<int64_t> waited = outcome.get_future();
          dispatch::Queue::global()->async([&] {
            ns::Error error;
            sendSynchronousRequest(URLRequest(silentURL(server), URLRequestCachePolicy::UseProtocolCachePolicy, 60),
                                   nullptr, &error);
            outcome.set_value(error.code());
          });
          if (!server.waitForConnections(2)) std::_Exit(8);
          if (c.byShutdown) {
            dispatch::shutdown();
          } else {
            endTransfers();
          }
          std::fprintf(stderr, "waited: %lld\n", static_cast<long long>(codeWithin(waited, 20)));
          if (!c.byShutdown) {
            std::fprintf(stderr, "task: %lld\n", static_cast<long long>(task.wait(20).errorCode()));
            testing::Waiter later;
            session->dataTask(URLRequest(silentURL(server)), later.dataHandler())->resume();
            std::fprintf(stderr, "later task: %lld\n", static_cast<long long>(later.wait(20).errorCode()));
          }
          ns::Error error;
          sendSynchronousRequest(URLRequest(silentURL(server)), nullptr, &error);
          std::fprintf(stderr, "later load: %lld, connections %d\n", static_cast<long long>(error.code()),
                       server.connectionCount());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), c.seen);
  }
}

// Within the grace an ending program gives, a server that answers is still
// served, and one that keeps silent is let go after a second of silence,
// long before the grace or its own time-out is over: a server that keeps
// silent for four seconds before it answers is let go before it answers.
TEST(EndOfTransfersTest, WithinTheGraceAnsweringServersAreServedAndSilentOnesLetGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SilentServer silent;
        testing::LoopbackHTTPServer answering;
        answering.route("/a", testing::Answer{.body = "sent"});
        answering.route("/late", testing::Answer{.body = "too late", .delaySeconds = 4});
        std::promise<int64_t> outcome;
        std::future<int64_t> waited = outcome.get_future();
        dispatch::Queue::global()->async([&] {
          ns::Error error;
          sendSynchronousRequest(URLRequest(silentURL(silent), URLRequestCachePolicy::UseProtocolCachePolicy, 600),
                                 nullptr, &error);
          outcome.set_value(error.code());
        });
        if (!silent.waitForConnections(1)) std::_Exit(8);
        endTransfers(600);
        testing::Waiter answered;
        URLSession::shared()->dataTask(URLRequest(answering.url("/a")), answered.dataHandler())->resume();
        std::fprintf(stderr, "answered: %s\n", answered.wait(60).text().c_str());
        std::fprintf(stderr, "silent: %lld\n", static_cast<long long>(codeWithin(waited, 60)));
        testing::Waiter late;
        URLSession::shared()->dataTask(URLRequest(answering.url("/late")), late.dataHandler())->resume();
        auto outcome2 = late.wait(60);
        std::fprintf(stderr, "late: %lld \"%s\"\n", static_cast<long long>(outcome2.errorCode()),
                     outcome2.text().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "answered: sent\nsilent: -999\nlate: -999 \"\"\n");
}

// The end is for good: a later call that gives a longer grace leaves it
// where it was, and one that gives none brings it to now. Either way a
// load started afterwards fails at once, without connecting.
TEST(EndOfTransfersTest, ALaterEndOnlyBringsTheEndCloser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (double first : {0.0, 600.0}) {
    SCOPED_TRACE(first);
    EXPECT_EXIT(
        {
          SilentServer silent;
          endTransfers(first);
          endTransfers(first == 0 ? 600 : 0);
          ns::Error error;
          sendSynchronousRequest(URLRequest(silentURL(silent), URLRequestCachePolicy::UseProtocolCachePolicy, 600),
                                 nullptr, &error);
          std::fprintf(stderr, "load: %lld, connections %d\n", static_cast<long long>(error.code()),
                       silent.connectionCount());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "load: -999, connections 0\n");
  }
}

}  // namespace
}  // namespace net
