/*
 * Runs the network client against a real HTTP server on the loopback interface and checks its
 * answers, its log lines and the files it leaves. In the fixture, post() and get() start a
 * request, pump the main run loop until the completion handler has filled a shared Outcome, and
 * return a copy of it. The tests compare that copy with the requests the server recorded and the
 * lines the logger kept. Callbacks bound for the main queue wait until the test pumps that loop,
 * so state can be checked between starting a request and its completion. Where a request must stay
 * unfinished for longer, a Gate blocks the server's handler or the logger.
 */
#include "Libraries/TelemetryFoundation/ZULNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/TelemetryFoundation/tests/ZULTestEnvironment.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"
#include "Platform/Network/OfflineDevice.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace {

using net::testing::Answer;
using net::testing::LoopbackHTTPServer;
using net::testing::RecordedRequest;

// One recorded log line. The code is held as a plain long so that tests can look it up by its
// number, such as 901019.
struct LogCall {
  ZULNetworkLogLevel level;
  long code;
  std::optional<std::string> message;
  ZULNetworkLogContexts contexts;
};

// Keeps the lines a client or fetcher logs. Lines may come from several threads while the test
// thread reads, so both sides take the mutex and readers get a copy.
class RecordingLogger : public ZULNetworkLoggerDelegate {
 public:
  // The two shorter overloads end here, so this is the one place that locks and appends. They must
  // not lock themselves: std::mutex is not recursive, and a second lock on the same thread would
  // be undefined behaviour.
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode code,
                               const std::optional<std::string>& message,
                               const ZULNetworkLogContexts& contexts) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({level, code, message, contexts});
  }
  // A single context becomes a list of one, so tests read it back as contexts.at(0).
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode code,
                               const std::optional<std::string>& message,
                               const ZULNetworkLogContext& context) override {
    ZULNetwork_logWithLevel(level, code, message, ZULNetworkLogContexts{context});
  }
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode code,
                               const std::optional<std::string>& message) override {
    ZULNetwork_logWithLevel(level, code, message, ZULNetworkLogContexts{});
  }
  std::vector<LogCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Returns the first line with this code, or nullopt if there is none; later lines with the same
  // code are passed over. The search runs on the copy from calls(), so the mutex is not held
  // during it.
  std::optional<LogCall> find(long code) const {
    for (const auto& call : calls()) {
      if (call.code == code) return call;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogCall> calls_;
};

// Holds a server's answer until the test opens it (at most 10 s).
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The predicate covers an open() that came before the wait, as well as spurious wakeups. The
  // gate stays open afterwards, so later waits return at once.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Set by a handler that may run on another thread than the one waiting for it;
// copies of an outcome are taken only once it has been called.
struct CalledFlag {
  std::atomic<bool> value{false};
  CalledFlag() = default;
  // std::atomic cannot be copied, which would make Outcome uncopyable too. Loading the value and
  // starting a new atomic from it lets post() and get() return an Outcome by value.
  CalledFlag(const CalledFlag& other) : value(other.value.load()) {}
  CalledFlag& operator=(bool called) {
    value.store(called);
    return *this;
  }
  operator bool() const { return value.load(); }
};

// What a completion handler was given, plus the label of the queue it ran on. The handler holds it
// through a shared_ptr, so a completion that arrives after its test stopped waiting still writes
// to live memory.
struct Outcome {
  CalledFlag called;
  std::optional<net::HTTPURLResponse> response;
  std::optional<ns::Data> data;
  std::optional<ns::Error> error;
  std::string queue;

  // 0 stands for "no response at all", which no HTTP status uses.
  int status() const { return response ? response->statusCode() : 0; }
  // Missing data and an empty body both give "", so a test that must tell them apart has to look
  // at `data` itself.
  std::string text() const { return data ? std::string(data->begin(), data->end()) : ""; }
};

class NetworkClientTest : public zul_testing::ZULEnvironmentTest {
 protected:
  void SetUp() override {
    useDevice({});
    network_ = ZULNetwork::initWithReachabilityHost("telemetry.example.com");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use network_
    // without checking it again.
    ASSERT_NE(network_, nullptr);
    network_->setLoggerDelegate(logger_);
  }
  void TearDown() override {
    // The client goes first and the main loop is drained after it, so callbacks still queued there
    // run now, before the base class tears down, and not in the middle of the next test.
    network_.reset();
    dispatch::RunLoop::main().drain();
    ZULEnvironmentTest::TearDown();
  }

  // A handler that writes into `outcome`, and the wait for it (the main run
  // loop carries the session's callbacks).
  static ZULNetwork::CompletionHandler into(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](std::optional<net::HTTPURLResponse> response, std::optional<ns::Data> data,
                     std::optional<ns::Error> error) {
      outcome->response = std::move(response);
      outcome->data = std::move(data);
      outcome->error = std::move(error);
      outcome->queue = dispatch::Queue::currentLabel();
      // Must stay the last write. settle() polls this flag, and the atomic store makes the four
      // fields above visible to a thread that sees it as true.
      outcome->called = true;
    };
  }
  // Pumps the main run loop on the calling thread until the handler has run, and gives false after
  // 15 s. Sleeping here instead would stall the callbacks being waited for. The limit is longer
  // than the 10 s a Gate can hold.
  static bool settle(const std::shared_ptr<Outcome>& outcome) {
    return dispatch::RunLoop::main().runUntil([&] { return outcome->called; }, 15);
  }
  Outcome post(const ns::URL& url, const net::HTTPHeaderFields& headers, const std::string& payload,
               bool background = false) {
    auto outcome = std::make_shared<Outcome>();
    lastSessionID_ = network_->postURL(url, headers, ns::Data(payload.begin(), payload.end()), nullptr, background,
                                       into(outcome));
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so need a void
    // function.
    EXPECT_TRUE(settle(outcome));
    return *outcome;
  }
  Outcome get(const ns::URL& url, bool background = false) {
    auto outcome = std::make_shared<Outcome>();
    lastSessionID_ = network_->getURL(url, {}, nullptr, background, into(outcome));
    EXPECT_TRUE(settle(outcome));
    return *outcome;
  }
  // The place where the client puts the files of background uploads. Tests plant files here and
  // list them, so the path has to match the client's own.
  std::string temporaryDirectory() const {
    return device_->path("App/Library/Application Support/ZUL/Network/ZULNetworkTemporaryDirectory");
  }

  // Declared first and so destroyed last, after the client and logger below it.
  LoopbackHTTPServer server_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<ZULNetwork> network_;
  std::optional<std::string> lastSessionID_;
};

// The caller's Content-Type, Content-Encoding and Content-Length are overridden while an unrelated
// header passes through. The lower-case "content-type" shows that names are matched without regard
// to case. Both upload paths, foreground and background, must send the same thing.
TEST_F(NetworkClientTest, APostSendsTheGzippedPayloadAsAFormWhateverTheCallerSaid) {
  server_.route("/upload", Answer{.body = "stored"});
  std::string payload;
  // 200 near-identical entries, 5690 bytes in all, so the gzipped body is sure to be shorter. A
  // very short payload could grow, as gzip adds a header and a trailer.
  for (int i = 0; i < 200; ++i) payload += "event=" + std::to_string(i) + "&name=session_start&";
  const net::HTTPHeaderFields headers = {{"content-type", "text/plain"},
                                         {"Content-Encoding", "identity"},
                                         {"Content-Length", "1"},
                                         {"X-Batch", "7"}};
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    Outcome outcome = post(server_.url("/upload"), headers, payload, background);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_EQ(outcome.text(), "stored");

    RecordedRequest request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(request.header("X-Batch"), "7");
    EXPECT_LT(request.body.size(), payload.size());

    ns::testing::TempDir dir;
    ns::testing::writeBytes(dir.file("body.gz"), std::vector<uint8_t>(request.body.begin(), request.body.end()));
    int status = -1;
    // The gzip command decodes the body, so the check does not rest on the library's own
    // compression code being able to read what it wrote.
    EXPECT_EQ(ns::testing::runCommand("gzip -dc '" + dir.file("body.gz") + "'", &status), payload);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(network_->hasUploadInProgress());
  }
  // The background upload made the temporary directory, kept out of backups.
  EXPECT_TRUE(ns::FileManager::defaultManager().isExcludedFromBackup(temporaryDirectory()));
}

// A gzip stream of no data still takes about 20 bytes, so a length of 0 shows that the empty
// payload goes out as it is, though the header still says gzip.
TEST_F(NetworkClientTest, AnEmptyPayloadGoesOutAsAnEmptyBodyLabelledGzip) {
  server_.route("/upload", Answer{.status = 204});
  Outcome outcome = post(server_.url("/upload"), {}, "");
  EXPECT_EQ(outcome.status(), 204);
  RecordedRequest request = server_.requests().at(0);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.header("Content-Length"), "0");
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
}

TEST_F(NetworkClientTest, AnEmptyURLFailsWithCode1BeforeAnyRequest) {
  auto posted = std::make_shared<Outcome>();
  auto got = std::make_shared<Outcome>();
  EXPECT_EQ(network_->postURL(ns::URL(), ns::Data{'x'}, nullptr, false, into(posted)), std::nullopt);
  EXPECT_EQ(network_->getURL(ns::URL(), {}, nullptr, false, into(got)), std::nullopt);
  // Holds because nothing has pumped the main loop yet: the failure is queued, not delivered from
  // inside the call. Callers can therefore rely on the method returning before their handler runs.
  EXPECT_FALSE(posted->called) << "told later, on the main queue";
  ASSERT_TRUE(settle(posted));
  ASSERT_TRUE(settle(got));
  for (const auto& outcome : {posted, got}) {
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->domain(), "com.zul.network.ErrorDomain");
    EXPECT_EQ(outcome->error->code(), 1);
    EXPECT_EQ(outcome->error->userInfo().find("Context")->stringValue(), "Failed to create network request");
    EXPECT_FALSE(outcome->response.has_value());
    EXPECT_EQ(outcome->queue, "main-thread");
  }
  EXPECT_EQ(server_.requestCount(), 0u);
  auto warning = logger_->find(900002);
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->level, ZULNetworkLogLevelWarning);
  EXPECT_EQ(warning->message, "Failed to create network request. Code, error");
  // The first context is the error code as text, matching the code 1 in the error.
  EXPECT_EQ(warning->contexts.at(0), "1");
}

// Reads the timeout from the request held by the live fetcher, since it cannot be seen from the
// server's side.
TEST_F(NetworkClientTest, TheRequestCarriesTheClientsTimeoutAnd0Means60) {
  server_.route("/config", Answer{.body = "{}"});
  struct Case {
    double set, expected;
  };
  for (const Case& c : {Case{0, 60}, Case{5, 5}, Case{120, 120}}) {
    network_->setTimeoutInterval(c.set);
    auto outcome = std::make_shared<Outcome>();
    auto sessionID = network_->getURL(server_.url("/config"), {}, nullptr, false, into(outcome));
    ASSERT_TRUE(sessionID.has_value());
    // The lookup comes before settle(), because a fetcher leaves the map once its request is over.
    auto fetcher = ZULNetworkURLSession::sessionFromFetcherMapForSessionID(*sessionID);
    ASSERT_NE(fetcher, nullptr);
    EXPECT_EQ(fetcher->request()->timeoutInterval(), c.expected) << c.set;
    EXPECT_EQ(fetcher->request()->cachePolicy(), net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    ASSERT_TRUE(settle(outcome));
  }
}

// Pins the policy for GET: 303 and 308 lead on to the target, while the other codes are handed to
// the caller with their own status and no error.
TEST_F(NetworkClientTest, SomeRedirectsAreFollowedAndOthersAreTheAnswer) {
  server_.route("/target", Answer{.body = "moved here"});
  struct Case {
    int status;
    bool followed;
  };
  const std::vector<Case> cases = {{300, false}, {301, false}, {302, false}, {303, true}, {307, false}, {308, true}};
  for (const auto& c : cases) {
    const std::string path = "/r" + std::to_string(c.status);
    server_.route(path, Answer::redirect(c.status, server_.url("/target").absoluteString()));
    const size_t before = server_.requestCount();
    Outcome outcome = get(server_.url(path));
    EXPECT_FALSE(outcome.error.has_value()) << c.status;
    EXPECT_EQ(outcome.status(), c.followed ? 200 : c.status) << c.status;
    // A followed redirect costs two requests, one for the redirect and one for the target;
    // otherwise the target must not be contacted at all.
    EXPECT_EQ(server_.requestCount() - before, c.followed ? 2u : 1u) << c.status;
    if (c.followed) {
      EXPECT_EQ(outcome.text(), "moved here");
    }
  }
}

// By the HTTP standard a 303 is followed with a GET, which would drop the payload, so for a POST
// it is returned as the answer, unlike for a GET. Of these codes just 308 is followed, and then
// the method and body must arrive unchanged.
TEST_F(NetworkClientTest, APostIsNeverAnsweredByAServerThatDidNotReceiveItsBody) {
  server_.route("/target", [](const net::testing::RecordedRequest& request) {
    return Answer{.body = request.method + " " + std::to_string(request.body.size())};
  });
  struct Case {
    int status;
    bool followed;  // with the body
  };
  const std::vector<Case> cases = {{301, false}, {302, false}, {303, false}, {307, false}, {308, true}};
  for (bool background : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.status) + (background ? " in the background" : ""));
      const std::string path = "/p" + std::to_string(c.status);
      server_.route(path, Answer::redirect(c.status, server_.url("/target").absoluteString()));
      // Index of this round's first request in the server's list. The foreground pass makes
      // 1+1+1+1+2 = 6 requests, so the background pass starts with before = 6 and its 301 is
      // requests[6].
      const size_t before = server_.requestCount();
      Outcome outcome = post(server_.url(path), {}, "payload", background);
      EXPECT_FALSE(outcome.error.has_value());
      auto requests = server_.requests();
      if (c.followed) {
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(outcome.status(), 200);
        EXPECT_EQ(requests.back().method, "POST");
        // Compares the bytes as sent, still gzipped, so the second server must get exactly what
        // the first one got.
        EXPECT_EQ(requests.back().body, requests[before].body);
        EXPECT_EQ(outcome.text(), "POST " + std::to_string(requests[before].body.size()));
      } else {
        EXPECT_EQ(outcome.status(), c.status) << "the redirect is the answer, never another server's";
        EXPECT_EQ(requests.size(), before + 1);
      }
    }
  }
}

// Covers the two ways an answer can be too long: a length announced up front and a body that just
// keeps coming. In both cases the caller gets an error and not a shortened body.
TEST_F(NetworkClientTest, AnAnswerPastTheClientsBoundFailsBeforeItFillsMemory) {
  network_->setMaximumAnswerLength(4096);
  // Announces 1 GiB and then stalls, so the failure has to come from the header. A client that
  // waited for the bytes would run into the limit in settle().
  server_.route("/declared", Answer{.headers = {{"Content-Length", std::to_string(int64_t{1} << 30)}},
                                    .cut = Answer::Cut::Stall});
  // A chunked answer declares no length, so the client can notice the excess just by counting what
  // has arrived.
  server_.route("/endless", Answer{.body = std::string(1024, 'e'), .chunked = true, .endless = true});
  server_.route("/fits", Answer{.body = std::string(4096, 'f')});
  for (const char* path : {"/declared", "/endless"}) {
    SCOPED_TRACE(path);
    for (const Outcome& outcome : {get(server_.url(path)), post(server_.url(path), {}, "payload")}) {
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->domain(), net::kURLErrorDomain);
      EXPECT_EQ(outcome.error->code(), net::kURLErrorDataLengthExceedsMaximum);
    }
  }
  // Exactly 4096 bytes still pass: the bound is the largest length allowed, not the first one
  // refused.
  EXPECT_EQ(get(server_.url("/fits")).text(), std::string(4096, 'f'));
}

// The server promises 5000 bytes and closes after 1000. The status is 200 by then, so callers must
// look at the error before they trust the status.
TEST_F(NetworkClientTest, ABodyCutShortFailsEvenWithAResponse) {
  server_.route("/cut", Answer{.body = std::string(5000, 'c'), .cut = Answer::Cut::Close, .cutAfter = 1000});
  Outcome got = get(server_.url("/cut"));
  Outcome posted = post(server_.url("/cut"), {}, "payload");
  for (const Outcome& outcome : {got, posted}) {
    EXPECT_EQ(outcome.status(), 200) << "the response arrived";
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain(), net::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), net::kURLErrorNetworkConnectionLost);
  }
  auto line = logger_->find(901017);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->message, "Encounter network error. Code, error");
  // -1005 is the value of kURLErrorNetworkConnectionLost, logged as text.
  EXPECT_EQ(line->contexts.at(0), "-1005");
}

// Follows the upload's file from creation to removal and checks which leftovers are cleared on the
// way. The handler lists the directory while the request is open, which is the one moment the
// upload's own file can be seen.
TEST_F(NetworkClientTest, BackgroundUploadsGoThroughATemporaryFileThatIsRemovedAfterwards) {
  auto& files = ns::FileManager::defaultManager();
  ASSERT_TRUE(files.createDirectory(temporaryDirectory(), true));
  const std::string old = temporaryDirectory() + "/ZULUpload_temp_left-by-an-earlier-run";
  const std::string recent = temporaryDirectory() + "/ZULUpload_temp_still-uploading";
  ASSERT_TRUE(files.writeData(ns::Data{'o'}, old, {}));
  ASSERT_TRUE(files.writeData(ns::Data{'r'}, recent, {}));
  // The two ages lie on either side of the expiry limit: 3601 s, one second over an hour, is
  // removed, while 600 s is kept because that upload may still be running.
  ASSERT_TRUE(files.setAttributes({.creationDate = ns::Date::now().addingTimeInterval(-3601)}, old));
  ASSERT_TRUE(files.setAttributes({.creationDate = ns::Date::now().addingTimeInterval(-600)}, recent));

  std::mutex seenMutex;
  std::vector<std::string> seenDuringUpload;
  std::vector<std::string> excludedFromBackup;
  server_.route("/upload", [&](const RecordedRequest&) {
    // The handler may run on a server thread, apart from the test thread that owns these vectors.
    std::lock_guard lock(seenMutex);
    seenDuringUpload = *files.contentsOfDirectory(temporaryDirectory());
    excludedFromBackup.clear();
    for (const auto& name : seenDuringUpload) {
      if (files.isExcludedFromBackup(temporaryDirectory() + "/" + name)) excludedFromBackup.push_back(name);
    }
    return Answer{.status = 201};
  });
  Outcome outcome = post(server_.url("/upload"), {}, "a=1", /*background=*/true);
  EXPECT_EQ(outcome.status(), 201);
  ASSERT_TRUE(lastSessionID_.has_value());
  EXPECT_TRUE(ns::hasPrefix(*lastSessionID_, "com.zul.network.background-upload-"));

  // The file is named after the session ID, so an upload can be matched to its file by name.
  const std::string uploadFile = "ZULUpload_temp_" + *lastSessionID_;
  // Compared as an ordered list: the upload's name goes on with "com." and so sorts before
  // "still-uploading".
  EXPECT_EQ(seenDuringUpload, (std::vector<std::string>{uploadFile, "ZULUpload_temp_still-uploading"}))
      << "the expired file went before the upload; the upload's own file was there";
  EXPECT_EQ(*files.contentsOfDirectory(temporaryDirectory()),
            std::vector<std::string>{"ZULUpload_temp_still-uploading"});
  // The client marks the file it made and leaves the planted one as it was.
  EXPECT_EQ(excludedFromBackup, std::vector<std::string>{uploadFile});

  // A foreground upload leaves no file at all.
  seenDuringUpload.clear();
  post(server_.url("/upload"), {}, "b=2");
  EXPECT_EQ(seenDuringUpload, std::vector<std::string>{"ZULUpload_temp_still-uploading"});
}

// First checks that a given queue replaces the main one, then that destroying the client during a
// request silences its completion.
TEST_F(NetworkClientTest, CompletionsRunOnTheGivenQueueAndNotOnceTheClientIsGone) {
  server_.route("/ok", Answer{.body = "fine"});
  auto queue = dispatch::Queue::serial("test.network.completions");
  auto outcome = std::make_shared<Outcome>();
  network_->getURL(server_.url("/ok"), {}, queue, false, into(outcome));
  ASSERT_TRUE(settle(outcome));
  EXPECT_EQ(outcome->queue, "test.network.completions");
  EXPECT_EQ(outcome->text(), "fine");

  Gate gate;
  server_.route("/held", [&](const RecordedRequest&) {
    gate.wait();
    return Answer{.body = "late"};
  });
  auto late = std::make_shared<Outcome>();
  auto sessionID = network_->getURL(server_.url("/held"), {}, queue, false, into(late));
  ASSERT_TRUE(sessionID.has_value());
  EXPECT_TRUE(network_->hasUploadInProgress());
  // The count includes the earlier /ok request, so 2 means that /held has reached the server. The
  // gate keeps its answer back until the client is gone.
  ASSERT_TRUE(server_.waitForRequests(2));
  network_.reset();
  gate.open();
  // The fetcher lives on until its task has ended and its session let go.
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
      [&] { return !ZULNetworkURLSession::sessionFromFetcherMapForSessionID(*sessionID); }, 15));
  dispatch::RunLoop::main().drain();
  // An empty block on a serial queue runs after whatever was queued before it. Once it returns, a
  // completion sent to this queue would have run, so the check below cannot pass merely by being
  // early.
  queue->sync([] {});
  EXPECT_FALSE(late->called);
}

// Holds the "Downloading data. Host" line, which the client writes after
// the task has started, until the test opens the gate.
class LineHoldingLogger : public RecordingLogger {
 public:
  void ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode code,
                               const std::optional<std::string>& message,
                               const ZULNetworkLogContext& context) override {
    // Waits before the base class takes its mutex, so lines from other threads are still recorded
    // while this one is held.
    if (code == ZULNetworkMessageCodeDownloading) gate.wait();
    RecordingLogger::ZULNetwork_logWithLevel(level, code, message, context);
  }
  Gate gate;
};

// The request completes while getURL has not yet returned. When the caller resumes, it must not
// mark the finished request as in progress, or hasUploadInProgress() would stay true with nothing
// left to clear it.
TEST_F(NetworkClientTest, ARequestThatEndsBeforeItsCallerResumesIsNoLongerInProgress) {
  server_.route("/ok", Answer{.body = "fine"});
  auto logger = std::make_shared<LineHoldingLogger>();
  network_->setLoggerDelegate(logger);
  auto outcome = std::make_shared<Outcome>();
  std::optional<std::string> sessionID;
  // getURL needs a thread of its own: it blocks in the logger, and the test thread has to pump the
  // main loop meanwhile.
  std::thread caller([&] { sessionID = network_->getURL(server_.url("/ok"), {}, nullptr, false, into(outcome)); });
  ASSERT_TRUE(settle(outcome)) << "the answer came while the caller was held";
  logger->gate.open();
  // Joined before sessionID is read, since the other thread writes it.
  caller.join();
  EXPECT_TRUE(sessionID.has_value());
  EXPECT_EQ(outcome->text(), "fine");
  EXPECT_FALSE(network_->hasUploadInProgress());
}

TEST_F(NetworkClientTest, WithoutALoggerLinesGoToTheUtilitiesLoggerAboveTheDebugGate) {
  // A second client, because the fixture's own already has a logger.
  auto quiet = ZULNetwork::initWithReachabilityHost("telemetry.example.com");
  // Lets debug lines through the utilities logger, so that the client's debug mode alone decides
  // whether the 900000 line appears.
  ZULLoggerSetLevel(ZULLoggerLevelDebug);
  systemlog::LegacyLogStore::shared().clear();
  struct Case {
    bool debugMode;
    ZULNetworkLogLevel level;
    long code;
    std::optional<std::string> message;
    ZULNetworkLogContexts contexts;
    std::string expected;  // "" for no line
  };
  // Contexts follow the message after a colon, joined by commas, with "(nil)" for a missing one:
  // {"a", nullopt} gives ": a, (nil)". A missing message and an empty one get different
  // placeholders, and without contexts the colon goes too.
  const std::vector<Case> cases = {
      {false, ZULNetworkLogLevelInfo, 901019, "Discarding session", {"a", std::nullopt},
       " - [ZULNetwork][I-NET901019] <Zorori/Utilities/Network/INFO> Discarding session: a, (nil)"},
      {false, ZULNetworkLogLevelError, 901000, std::nullopt, {},
       " - [ZULNetwork][I-NET901000] <Zorori/Utilities/Network/ERROR> (Message was nil)"},
      {false, ZULNetworkLogLevelWarning, 900002, "", {"1"},
       " - [ZULNetwork][I-NET900002] <Zorori/Utilities/Network/WARNING> (Message was empty): 1"},
      {false, ZULNetworkLogLevelDebug, 900000, "Uploading data. Host", {"https://x.example"}, ""},
      {true, ZULNetworkLogLevelDebug, 900000, "Uploading data. Host", {"https://x.example"},
       " - [ZULNetwork][I-NET900000] <Zorori/Utilities/Network/DEBUG> Uploading data. Host: https://x.example"},
  };
  for (const auto& c : cases) {
    systemlog::LegacyLogStore::shared().clear();
    quiet->setIsDebugModeEnabled(c.debugMode);
    quiet->ZULNetwork_logWithLevel(static_cast<ZULNetworkLogLevel>(c.level), static_cast<ZULNetworkMessageCode>(c.code),
                                   c.message, c.contexts);
    auto lines = loggerLines();
    if (c.expected.empty()) {
      EXPECT_TRUE(lines.empty()) << c.code;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.code;
    EXPECT_EQ(lines[0]["Message"], c.expected);
    EXPECT_EQ(lines[0]["Level"], std::to_string(c.level));
  }

  // A logger takes every call as it is, debug ones too; none at all is refused.
  systemlog::LegacyLogStore::shared().clear();
  auto logger = std::make_shared<RecordingLogger>();
  quiet->setIsDebugModeEnabled(false);
  quiet->setLoggerDelegate(logger);
  // The refusal leaves the earlier logger in place, which is why the debug call below still
  // reaches it. The refusal itself is written to the utilities logger and not to that delegate, so
  // each side ends up with one line.
  quiet->setLoggerDelegate(std::weak_ptr<ZULNetworkLoggerDelegate>());
  quiet->ZULNetwork_logWithLevel(ZULNetworkLogLevelDebug, ZULNetworkMessageCodeDownloading, std::string("Downloading"));
  ASSERT_EQ(logger->calls().size(), 1u);
  EXPECT_EQ(logger->calls()[0].code, 900001);
  auto lines = loggerLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["Message"],
            " - [ZULNetwork][I-NET900002] Cannot set the network logger delegate: delegate does not conform to the "
            "network logger protocol.");
}

// The map holds one fetcher per session ID. Storing another under the same ID logs that the old
// one is discarded; storing nullptr removes the entry silently and here also clears what the test
// put in.
TEST_F(NetworkClientTest, ReplacingARegisteredFetcherDiscardsTheOldOne) {
  auto first = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger_);
  auto second = ZULNetworkURLSession::initWithNetworkLoggerDelegate(logger_);
  const std::string id = "com.zul.network.background-upload-test-replace";
  ZULNetworkURLSession::setSessionInFetcherMap(first, id);
  EXPECT_EQ(logger_->calls().size(), 0u);
  ZULNetworkURLSession::setSessionInFetcherMap(second, id);
  EXPECT_EQ(ZULNetworkURLSession::sessionFromFetcherMapForSessionID(id), second);
  auto discarded = logger_->find(901019);
  ASSERT_TRUE(discarded.has_value());
  EXPECT_EQ(discarded->level, ZULNetworkLogLevelInfo);
  EXPECT_EQ(discarded->message, "Discarding session: " + first->description());
  ZULNetworkURLSession::setSessionInFetcherMap(nullptr, id);
  EXPECT_EQ(ZULNetworkURLSession::sessionFromFetcherMapForSessionID(id), nullptr);
  EXPECT_EQ(logger_->calls().size(), 1u) << "removing discards without a line";
}

// A second handler for the same session replaces the first with a warning. It runs after the
// events have been handed in and the upload has finished.
TEST_F(NetworkClientTest, BackgroundEventsCallTheLastStoredHandlerOnceOnTheMainQueue) {
  Gate gate;
  server_.route("/upload", [&](const RecordedRequest&) {
    gate.wait();
    return Answer{.status = 200};
  });
  auto outcome = std::make_shared<Outcome>();
  auto sessionID = network_->postURL(server_.url("/upload"), ns::Data{'x'}, nullptr, true, into(outcome));
  ASSERT_TRUE(sessionID.has_value());
  // With the request held at the gate, the session is still alive while the handlers are stored.
  ASSERT_TRUE(server_.waitForRequests(1));

  std::vector<std::string> calls;
  ZULNetwork::handleEventsForBackgroundURLSessionID(*sessionID, [&] { calls.push_back("first"); });
  ZULNetwork::handleEventsForBackgroundURLSessionID(
      *sessionID, [&] { calls.push_back("second on " + dispatch::Queue::currentLabel()); });
  auto replaced = logger_->find(901011);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->level, ZULNetworkLogLevelWarning);
  EXPECT_EQ(replaced->message, "Got multiple system handlers for a single session ID");

  net::URLSession::handleEventsForBackgroundURLSession(*sessionID);  // the application hands them in
  gate.open();
  ASSERT_TRUE(settle(outcome));
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return !calls.empty(); }, 15));
  // Gives a second call the chance to show up, so the comparison below also proves that the
  // handler ran just once.
  dispatch::RunLoop::main().drain();
  EXPECT_EQ(calls, std::vector<std::string>{"second on main-thread"});
  auto finished = logger_->find(901003);
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->contexts, ZULNetworkLogContexts{*sessionID});

  // Another client's identifier is no session of ours.
  systemlog::LegacyLogStore::shared().clear();
  ZULNetwork::handleEventsForBackgroundURLSessionID("com.example.other-session", [] {});
  auto lines = loggerMessages();
  ASSERT_EQ(lines.size(), 1u);
  // This static call has no client whose logger it could use, so the line lands in the utilities
  // logger.
  EXPECT_EQ(lines[0], " - [ZULNetwork][I-NET900003] Failed to retrieve background session with ID "
                      "com.example.other-session after app is relaunched.");
}

// The same client asks for the same URL twice, and just the trust in the server's authority
// changes in between, so the different results come from the certificate check.
TEST_F(NetworkClientTest, AnUntrustedServerIsCancelledAndATrustedOneAnswers) {
  LoopbackHTTPServer tls({.tls = true, .names = {"telemetry.example.test"}});
  tls.route("/config", Answer{.body = "secure"});
  // Sends the test host name to the local TLS server and its port, so the URL can use the name in
  // the certificate and needs no port.
  ASSERT_TRUE(net::mapHostToLoopback("telemetry.example.test", tls.port()));
  const ns::URL url = *ns::URL::withString("https://telemetry.example.test/config");

  Outcome refused = get(url);
  ASSERT_TRUE(refused.error.has_value());
  // Refusing the challenge ends the task as cancelled, so callers see this code and not one about
  // certificates. The reason is found in the two debug lines checked below.
  EXPECT_EQ(refused.error->code(), net::kURLErrorCancelled);
  for (long code : {901006L, 901007L}) {
    auto line = logger_->find(code);
    ASSERT_TRUE(line.has_value()) << code;
    EXPECT_EQ(line->level, ZULNetworkLogLevelDebug);
    EXPECT_EQ(line->contexts, ZULNetworkLogContexts{url.absoluteString()});
  }
  EXPECT_EQ(logger_->find(901007)->message, "Cancelling authentication challenge for host. Host");

  ASSERT_TRUE(net::trustCertificateAuthority("telemetry-test", tls.authorityPEM()));
  Outcome accepted = get(url);
  EXPECT_FALSE(accepted.error.has_value());
  EXPECT_EQ(accepted.text(), "secure");
}

}  // namespace
