// Loads that wait on the calling thread.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Network/SynchronousLoad.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/detail/Engine.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace net {
namespace {

using testing::Answer;

// The two calls treat an HTTP error status differently. sendSynchronousRequest gives the 404's
// body and response as a result, leaving the status to the caller, while dataWithContentsOfURL
// gives no contents for the same URL and reports kURLErrorBadServerResponse.
TEST(SynchronousLoadTest, AnswersWithTheBodyTheResponseOrTheError) {
  ns::testing::TemporaryDevice device;
  testing::LoopbackHTTPServer server;
  server.route("/config.plist", Answer{.body = "<plist/>"});
  server.route("/gone", Answer{.status = 404, .body = "not here"});

  std::optional<HTTPURLResponse> response;
  ns::Error error;
  std::optional<ns::Data> body = sendSynchronousRequest(URLRequest(server.url("/gone")), &response, &error);
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(body->begin(), body->end()), "not here");
  EXPECT_EQ(response->statusCode(), 404);

  struct Case {
    ns::URL url;
    // Empty when the load must give no data at all, which is not the same as an empty body.
    std::optional<std::string> contents;
    // 0 marks a load that must succeed; the error is looked at only in the other rows.
    int64_t code;
  };
  std::string file = device.path("local.txt");
  std::ofstream(file) << "on disk";
  const Case cases[] = {
      {server.url("/config.plist"), "<plist/>", 0},
      {server.url("/gone"), std::nullopt, kURLErrorBadServerResponse},
      {*ns::URL::withString("http://unmapped.quillbox.example/"), std::nullopt, kURLErrorNotConnectedToInternet},
      {ns::URL::fileURLWithPath(file), "on disk", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.absoluteString());
    ns::Error failure;
    std::optional<ns::Data> contents = dataWithContentsOfURL(c.url, 5, &failure);
    EXPECT_EQ(contents ? std::optional<std::string>(std::string(contents->begin(), contents->end())) : std::nullopt,
              c.contents);
    if (c.code) {
      EXPECT_EQ(failure.code(), c.code);
    }
  }
}

// The caller runs its own transfer: loads (a redirect followed, a time-out)
// finish while the engine thread is held up, and one thread's loads share
// one connection (another thread opens its own).
TEST(SynchronousLoadTest, TheCallingThreadRunsItsOwnTransfers) {
  testing::LoopbackHTTPServer server;
  server.route("/moved", Answer::redirect(302, "/here"));
  server.route("/here", Answer{.body = "arrived"});
  server.route("/stall", Answer{.body = "never", .delaySeconds = 5});
  std::promise<void> release;
  std::promise<void> held;
  // Blocks the engine's thread until release is set. The future is shared because a plain one can
  // only be moved, and a posted block may have to be copied.
  detail::Engine::shared().post([&held, released = release.get_future().share()] {
    held.set_value();
    released.wait();
  });
  // Without this wait the loads could start, and even finish, before the engine thread is really
  // held.
  held.get_future().wait();

  auto text = [](const std::optional<ns::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("none");
  };
  // Each call uses a new thread, so a second call shows what a second thread gets. The join comes
  // before answers is read, so the vector needs no lock.
  auto loadsOnAThread = [&] {
    std::vector<std::string> answers;
    std::thread thread([&] {
      for (int i = 0; i < 3; ++i) answers.push_back(text(dataWithContentsOfURL(server.url("/moved"), 5)));
      ns::Error error;
      // The server would answer after 5 seconds, so a limit of 0.3 has to end the load first, with
      // "none" as its text.
      answers.push_back(text(dataWithContentsOfURL(server.url("/stall"), 0.3, &error)));
      answers.push_back(std::to_string(error.code()));
    });
    thread.join();
    return answers;
  };
  const std::vector<std::string> expected = {"arrived", "arrived", "arrived", "none",
                                             std::to_string(kURLErrorTimedOut)};
  EXPECT_EQ(loadsOnAThread(), expected);
  // Taken between the two runs, since the server's count only tells the threads apart if it is
  // read before the second one connects.
  int afterFirst = server.connectionCount();
  EXPECT_EQ(loadsOnAThread(), expected);
  // Only now may the engine go on: both runs are over, so none of their loads, redirects or
  // time-outs needed its thread.
  release.set_value();
  // Redirects, their targets and the stalled load went over one
  // connection a thread.
  EXPECT_EQ(afterFirst, 1);
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST(SynchronousLoadTest, TimeOutsRunOnRealTimeEvenWhenTheClockIsVirtual) {
  // A time-out measured on this clock would never come, and the stalled load would last until the
  // server answers at 5 seconds.
  ns::Clock::useVirtual(ns::Date(1000));  // stands still throughout
  testing::LoopbackHTTPServer server;
  server.route("/stall", Answer{.body = "never", .delaySeconds = 5});
  server.route("/late", Answer{.body = "late but in time", .delaySeconds = 0.2});
  ns::Error error;
  EXPECT_FALSE(dataWithContentsOfURL(server.url("/stall"), 0.3, &error));
  EXPECT_EQ(error.code(), kURLErrorTimedOut);
  // The opposite case: an answer after 0.2 seconds is well within a limit of 5 and must not be cut
  // off early.
  std::optional<ns::Data> late = dataWithContentsOfURL(server.url("/late"), 5, &error);
  EXPECT_EQ(late ? std::string(late->begin(), late->end()) : "", "late but in time");
  // The clock is set for the whole process, so later tests need it put back. The checks above are
  // EXPECTs, which do not return, so a failure still gets here.
  ns::Clock::useReal();
}

TEST(SynchronousLoadTest, ADictionaryComesOnlyFromAWholePropertyListWithADictionaryRoot) {
  ns::testing::TemporaryDevice device;
  testing::LoopbackHTTPServer server;
  // Also the body of the missing, dropped and stalled answers, so that those fail for their status
  // or their cut and not for what they contain.
  const std::string dictionary =
      "<plist version=\"1.0\"><dict><key>app</key><dict><key>n</key><integer>3</integer></dict></dict></plist>";
  server.route("/dictionary", Answer{.body = dictionary});
  server.route("/array", Answer{.body = "<plist version=\"1.0\"><array><string>x</string></array></plist>"});
  server.route("/garbage", Answer{.body = "this is not a property list"});
  server.route("/missing", Answer{.status = 404, .body = dictionary});
  server.route("/dropped", Answer{.body = dictionary, .cut = Answer::Cut::Close, .cutAfter = 20});
  server.route("/stalled", Answer{.body = dictionary, .cut = Answer::Cut::Stall, .cutAfter = 20});

  auto root = dictionaryWithContentsOfURL(server.url("/dictionary"), 5);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->find("app")->find("n")->integerValue(), 3);
  for (const char* path : {"/array", "/garbage", "/missing", "/dropped", "/stalled"}) {
    SCOPED_TRACE(path);
    // Made anew for each path, so that a code left by one failure cannot pass for the next one's.
    ns::Error error;
    // The limit matters for the stalled answer, which neither completes nor closes; half a second
    // keeps that case short.
    EXPECT_FALSE(dictionaryWithContentsOfURL(server.url(path), 0.5, &error));
    EXPECT_NE(error.code(), 0);
  }
}

// A queue whose block waits for a server's answer is busy with nothing the
// screen waits for: while the server holds the answer, the queues count as
// idle; once the answer came, the block counts again.
TEST(SynchronousLoadTest, AQueueWaitingForAnAnswerDoesNotCountAsBusy) {
  testing::LoopbackHTTPServer server;
  // Signalled in this order: the server has the request, the server may answer, the block has its
  // data, the block may end. Each check below runs between two of them, while the block stands at
  // a known place.
  dispatch::Semaphore asked, answer, loaded, finish;
  server.route("/held", testing::Responder([&](const testing::RecordedRequest&) {
                 asked.signal();
                 answer.wait();
                 return Answer{.body = "at last"};
               }));
  while (dispatch::otherQueuesBusy()) std::this_thread::yield();
  std::string body;
  auto queue = dispatch::Queue::serial("waits for an answer");
  queue->async([&] {
    auto data = sendSynchronousRequest(URLRequest(server.url("/held")), nullptr);
    if (data) body.assign(data->begin(), data->end());
    loaded.signal();
    finish.wait();
  });
  // Once the server has the request, the block must be inside its load, so the idle check cannot
  // run too early.
  asked.wait();
  EXPECT_FALSE(dispatch::otherQueuesBusy());
  answer.signal();
  loaded.wait();
  // The load is over but the block is parked on finish, so the queue is busy with its own work
  // again.
  EXPECT_TRUE(dispatch::otherQueuesBusy());
  finish.signal();
  // The queue is serial, so this returns only after the block has ended and no longer uses the
  // semaphores and the string it captured by reference.
  queue->sync([] {});
  EXPECT_EQ(body, "at last");
}

}  // namespace
}  // namespace net
