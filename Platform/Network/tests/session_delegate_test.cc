// What a session tells its delegate and when: on the delegate queue, in
// order; redirects asked and answered; downloads in files that do not
// outlive their callback; invalidation; background events; cookies.
#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>

#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Network/tests/SessionTestSupport.h"

namespace net {
namespace {

using testing::Answer;
using testing::LoopbackHTTPServer;
using testing::RecordedRequest;
using testing::RecordingDelegate;

// Runs a URLSession against a loopback server and checks what its delegate or completion handlers
// are told, on which queue and in which order. The fixture ties one session to a RecordingDelegate
// and a serial queue; the delegate logs callbacks as strings such as "data" or "complete 0".
// Callbacks come from other threads, so a test first waits for a named entry or for a Waiter, and
// only then compares the log, the outcome or the server's recorded requests. Tests that need
// another configuration or delegate create further sessions beside the fixture's.
class SessionDelegateTest : public ::testing::Test {
 protected:
  ns::testing::TemporaryDevice device;
  LoopbackHTTPServer server;
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("test.delegate-queue");
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  // The initializer reads delegate and queue, so both must stay declared above it. Members are
  // destroyed in reverse order, so this reference to the session goes before the server and the
  // temporary device.
  std::shared_ptr<URLSession> session =
      URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate, queue);

  // Looks at the whole directory, so a file left by any task of the test makes it false.
  bool temporaryDirectoryIsEmpty() const { return std::filesystem::is_empty(device.device().temporaryDirectory()); }
};

TEST_F(SessionDelegateTest, DataAndTheEndArriveInOrderOnTheDelegateQueue) {
  std::string body = testing::patternBytes(300000);
  // 300000 bytes in chunks of 10000 make 30 chunks, yet the log below holds a single "data" entry:
  // the test fixes the order of events and the joined bytes, not the number of pieces.
  server.route("/d", Answer{.body = body, .chunked = true, .chunkSize = 10000});
  session->dataTask(URLRequest(server.url("/d")))->resume();
  ASSERT_TRUE(delegate->waitFor("complete 0"));
  EXPECT_EQ(delegate->whats(), (std::vector<std::string>{"data", "complete 0"}));
  // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes.
  EXPECT_TRUE(delegate->data() == testing::bytes(body));
  for (const auto& event : delegate->events()) EXPECT_EQ(event.queue, "test.delegate-queue") << event.what;

  // An operation queue serves as well; a completion handler runs there too.
  auto operations = dispatch::OperationQueue::create("test.operations");
  // There is no delegate here, so the result can only come through the completion handler.
  auto onOperations = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), nullptr, operations);
  testing::Waiter waiter;
  std::shared_ptr<dispatch::OperationQueue> ranOn;
  // The lambda refers to locals of this test. That holds because the test stays in waiter.wait()
  // until handler has run, and ranOn is set before handler is called, so it can be read after the
  // wait.
  onOperations
      ->dataTask(URLRequest(server.url("/d")),
                 [&, handler = waiter.dataHandler()](auto data, auto response, auto error) {
                   ranOn = dispatch::OperationQueue::current();
                   handler(std::move(data), std::move(response), std::move(error));
                 })
      ->resume();
  EXPECT_EQ(waiter.wait().errorCode(), 0);
  EXPECT_EQ(ranOn, operations);
}

// A handler whose queue is free runs in place on a transfer thread; one
// that then starts another transfer and waits for it must still get it.
TEST_F(SessionDelegateTest, AHandlerThatWaitsForAnotherTransferGetsIt) {
  server.route("/first", Answer{.body = "first"});
  server.route("/second", Answer{.body = "second"});
  auto inner = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
  auto outer = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), nullptr, queue);
  bool ranOnATransferThread = false;
  // Runs at least 10 chains and at most 500, stopping once a handler was seen on a transfer
  // thread. If that happens in chain 3, the loop still goes on through chain 9; if it never
  // happens, all 500 run and the last expectation fails.
  for (int chain = 0; chain < 500 && (chain < 10 || !ranOnATransferThread); ++chain) {
    SCOPED_TRACE("chain " + std::to_string(chain));
    testing::Waiter waiter;
    std::string label, thread, innerText;
    outer
        ->dataTask(URLRequest(server.url("/first")),
                   [&, handler = waiter.dataHandler()](auto data, auto response, auto error) {
                     label = dispatch::Queue::currentLabel();
                     // Sixteen bytes including the terminating zero is the limit for a thread name
                     // on Linux; "quillbox-net" takes 13 of them.
                     char name[16] = {};
                     pthread_getname_np(pthread_self(), name, sizeof name);
                     thread = name;
                     // Blocks the handler until a second transfer, on another session, has
                     // finished. If that transfer needed the very thread this handler occupies,
                     // neither could go on and the outer wait would not get its answer.
                     innerText = testing::load(*inner, server.url("/second")).text();
                     // Must come last: it releases the waiting test, after which the strings
                     // captured by reference are read and then go out of scope.
                     handler(std::move(data), std::move(response), std::move(error));
                   })
        ->resume();
    ASSERT_EQ(waiter.wait().text(), "first");
    EXPECT_EQ(innerText, "second");
    EXPECT_EQ(label, "test.delegate-queue");
    // Each chain may run in either place, so one sighting is enough, while the queue label has to
    // be right in every chain.
    ranOnATransferThread = ranOnATransferThread || thread == "quillbox-net";
  }
  EXPECT_TRUE(ranOnATransferThread);
}

TEST_F(SessionDelegateTest, RedirectsAreAskedAndFollowedAsThePlatformDoes) {
  struct Case {
    int status;
    const char* method;
    const char* methodAfter;
    bool bodyAfter;
  };
  // 301, 302 and 303 turn a POST into a GET without its body, and 303 does the same to a PUT. 307
  // and 308 repeat the method and the body unchanged.
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
      {302, "GET", "GET", false},
  };
  // The answer names the method it was asked with, so the text of the outcome shows how the last
  // request was made.
  server.route("/target", [](const RecordedRequest& request) { return Answer{.body = "at " + request.method}; });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " after " + c.method);
    server.route("/from", Answer::redirect(c.status, "/target?from=" + std::to_string(c.status)));
    // The server's record grows from case to case, so this marks where the requests of the current
    // case begin.
    size_t before = server.requestCount();
    // Both passes expect the same result: a delegate that is asked and lets the redirect through
    // must not change what is sent.
    for (bool withDelegate : {true, false}) {
      auto plain = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
      URLRequest request = testing::requestTo(server.url("/from"), c.method);
      URLSession& through = withDelegate ? *session : *plain;
      testing::Outcome outcome;
      if (std::string(c.method) == "GET") {
        outcome = testing::load(through, request);
      } else {
        // Set so that its fate after the redirect can be checked: it has to go when the body goes.
        request.setValue("text/plain", "Content-Type");
        outcome = testing::upload(through, request, testing::bytes("payload"));
      }
      ASSERT_EQ(outcome.errorCode(), 0);
      EXPECT_EQ(outcome.status(), 200);
      EXPECT_EQ(outcome.text(), std::string("at ") + c.methodAfter);
      // The location carries a query such as ?from=301, which path() leaves out. The response must
      // name the URL that was reached, not the one first asked for.
      EXPECT_EQ(outcome.response->url().path(), "/target");
    }
    std::vector<RecordedRequest> requests = server.requests();
    // Two passes of two requests each. With before at 0, entries 0 and 2 are for /from and entries
    // 1 and 3 for /target, which is why the loop below looks at before + 1 and before + 3.
    ASSERT_EQ(requests.size(), before + 4);
    for (size_t i : {before + 1, before + 3}) {
      EXPECT_EQ(requests[i].method, c.methodAfter);
      EXPECT_EQ(requests[i].body, c.bodyAfter ? "payload" : "");
      EXPECT_EQ(requests[i].header("Content-Type").has_value(), c.bodyAfter);
    }
    ASSERT_TRUE(delegate->proposedRedirect());
    // The delegate is shown the request already rewritten, for example a GET for a 303 after PUT.
    EXPECT_EQ(delegate->proposedRedirect()->httpMethod(), c.methodAfter);
  }
}

TEST_F(SessionDelegateTest, ARefusedRedirectIsTheAnswerWithItsBody) {
  // Returning no request refuses the redirect, and the 302 itself then becomes the final response.
  delegate->onRedirect = [](const HTTPURLResponse&, const URLRequest&) { return std::nullopt; };
  Answer found = Answer::redirect(302, "/elsewhere");
  found.body = "moved";
  server.route("/r", found);
  testing::Outcome outcome = testing::load(*session, server.url("/r"));
  ASSERT_EQ(outcome.errorCode(), 0);
  EXPECT_EQ(outcome.status(), 302);
  EXPECT_EQ(outcome.text(), "moved");
  // A single request proves that /elsewhere was not fetched.
  EXPECT_EQ(server.requestCount(), 1u);
  // The result went to the caller of load, so the redirect question is all that the delegate's log
  // holds.
  EXPECT_EQ(delegate->whats(), std::vector<std::string>{"redirect 302"});

  // The delegate may send a request of its own instead.
  delegate->onRedirect = [&](const HTTPURLResponse&, const URLRequest&) {
    // Differs from the proposed request in target, method and body, so the server's last record
    // tells which of the two was sent.
    URLRequest other = testing::requestTo(server.url("/other"), "POST");
    other.setHTTPBody(testing::bytes("built anew"));
    return std::optional<URLRequest>(other);
  };
  server.route("/other", Answer{.body = "other"});
  EXPECT_EQ(testing::load(*session, server.url("/r")).text(), "other");
  EXPECT_EQ(server.requests().back().body, "built anew");

  // A location that is not http or https is not followed.
  server.route("/mail", Answer::redirect(301, "mailto:someone@quillbox.example"));
  // Goes through the shared session because the fixture's delegate still answers each redirect
  // with the request to /other.
  testing::Outcome mail = testing::load(*URLSession::shared(), server.url("/mail"));
  EXPECT_EQ(mail.errorCode(), 0);
  EXPECT_EQ(mail.status(), 301);
}

TEST_F(SessionDelegateTest, DownloadFilesLiveOnlyUntilTheirCallbackReturns) {
  // 8 << 20 is 8388608 bytes.
  std::string body = testing::patternBytes(8 << 20);
  server.route("/file", Answer{.body = body});
  session->downloadTask(server.url("/file"))->resume();
  ASSERT_TRUE(delegate->waitFor("complete 0"));
  EXPECT_EQ(delegate->whats(), (std::vector<std::string>{"download", "complete 0"}));
  EXPECT_TRUE(delegate->downloaded() == body);
  // The download callback comes before "complete 0", so its file must already be gone when
  // completion is told.
  EXPECT_FALSE(delegate->fileLeftAtCompletion());
  // rfind with position 0 can match only at the start, so a result of 0 means that the path begins
  // with the temporary directory.
  EXPECT_EQ(delegate->downloadLocation()->path().rfind(device.device().temporaryDirectory(), 0), 0u);

  testing::Waiter waiter;
  session->downloadTask(server.url("/file"), waiter.downloadHandler())->resume();
  testing::Outcome outcome = waiter.wait();
  ASSERT_EQ(outcome.errorCode(), 0);
  EXPECT_TRUE(outcome.downloaded == body);

  // An empty body is an empty file; a cut-off one leaves no file and no location.
  server.route("/empty", Answer{.status = 204});
  // The connection closes after 100000 of 8388608 bytes, so the directory check at the end also
  // covers a download that broke off part-way.
  server.route("/cut", Answer{.body = body, .cut = Answer::Cut::Close, .cutAfter = 100000});
  testing::Waiter empty, cut;
  session->downloadTask(server.url("/empty"), empty.downloadHandler())->resume();
  session->downloadTask(server.url("/cut"), cut.downloadHandler())->resume();
  EXPECT_EQ(empty.wait().downloaded, "");
  testing::Outcome failed = cut.wait();
  EXPECT_EQ(failed.errorCode(), kURLErrorNetworkConnectionLost);
  EXPECT_FALSE(failed.location);

  // A waiter is released from inside its callback, so when the waits above return the last file
  // may not have been removed yet. The directory may be checked only after "invalid".
  session->finishTasksAndInvalidate();  // delivered after every earlier callback and removal
  ASSERT_TRUE(delegate->waitFor("invalid"));
  EXPECT_TRUE(temporaryDirectoryIsEmpty());
}

TEST_F(SessionDelegateTest, InvalidationWaitsForRunningTasksOrCancelsThem) {
  // The delay of 0.3 s keeps the task running while the session is told to finish.
  server.route("/slow", Answer{.body = "slow", .delaySeconds = 0.3});
  session->dataTask(URLRequest(server.url("/slow")))->resume();
  session->finishTasksAndInvalidate();
  // From here on the session takes no new task, though the running one goes on to its normal end.
  EXPECT_THROW(session->dataTask(URLRequest(server.url("/slow"))), ns::Exception);
  ASSERT_TRUE(delegate->waitFor("invalid"));
  EXPECT_EQ(delegate->whats(), (std::vector<std::string>{"data", "complete 0", "invalid"}));
  // The delegate logs "invalid" while its callback is still running, so waitFor can return before
  // the session has let go of the delegate. On a serial queue this empty block runs only after
  // that delivery.
  queue->sync([] {});  // the delivery that told it has returned
  EXPECT_EQ(session->delegate(), nullptr);

  auto other = std::make_shared<RecordingDelegate>();
  auto cancelled = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), other, queue);
  // Two bytes arrive and then nothing more, so the task is still unfinished when it is cancelled.
  server.route("/stall", Answer{.body = "stalled", .cut = Answer::Cut::Stall, .cutAfter = 2});
  cancelled->dataTask(URLRequest(server.url("/stall")))->resume();
  // The request to /slow was the first, so a count of two means that this one has reached the
  // server.
  ASSERT_TRUE(server.waitForRequests(2));
  cancelled->invalidateAndCancel();
  ASSERT_TRUE(other->waitFor("invalid"));
  std::vector<std::string> told = other->whats();
  // Whether "data" was told before the cancel depends on timing, so only the last two entries are
  // fixed. The size is asserted because told.size() - 2 would wrap around for a shorter log.
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told[told.size() - 2], "complete -999");
  EXPECT_EQ(told.back(), "invalid");
}

TEST_F(SessionDelegateTest, BackgroundEventsFinishWhenHandedInAndEveryTaskHasEnded) {
  // The delay keeps the download running when the events are handed in, so "events finished" has
  // to wait for it.
  server.route("/slow", Answer{.body = "slow", .delaySeconds = 0.3});
  auto background = URLSession::create(URLSessionConfiguration::backgroundSessionConfiguration("test.background"),
                                       delegate, queue);
  background->downloadTask(server.url("/slow"))->resume();
  // The identifier string is all that links this call to the session created above.
  URLSession::handleEventsForBackgroundURLSession("test.background");
  ASSERT_TRUE(delegate->waitFor("events finished"));
  EXPECT_EQ(delegate->whats(), (std::vector<std::string>{"download", "complete 0", "events finished"}));

  // Handed in before a session with the identifier exists: told on creation.
  URLSession::handleEventsForBackgroundURLSession("test.relaunched");
  // A fresh delegate is needed, as the log of the fixture's already holds "events finished".
  auto later = std::make_shared<RecordingDelegate>();
  auto relaunched = URLSession::create(
      URLSessionConfiguration::backgroundSessionConfiguration("test.relaunched"), later, queue);
  ASSERT_TRUE(later->waitFor("events finished"));
  EXPECT_EQ(later->whats(), std::vector<std::string>{"events finished"});
}

TEST_F(SessionDelegateTest, DefaultSessionsKeepCookiesAndEphemeralOnesDoNot) {
  server.route("/set", Answer{.headers = {{"Set-Cookie", "note=42; Path=/"}}});
  server.route("/get", Answer{});
  for (auto configuration : {URLSessionConfiguration::defaultSessionConfiguration(),
                             URLSessionConfiguration::ephemeralSessionConfiguration()}) {
    // A new session for each configuration. The default one comes first, so the second pass also
    // shows that its cookie does not turn up in the ephemeral session.
    auto tasting = URLSession::create(configuration);
    testing::load(*tasting, server.url("/set"));
    testing::load(*tasting, server.url("/get"));
    // Each pass sends /set and then /get, so the last record is the request that could carry the
    // cookie.
    std::optional<std::string> cookie = server.requests().back().header("Cookie");
    if (configuration.keepsCookies()) {
      EXPECT_EQ(cookie, "note=42");
    } else {
      EXPECT_FALSE(cookie);
    }
  }
}

}  // namespace
}  // namespace net
