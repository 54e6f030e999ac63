// What a session with a bound on answer bodies takes: a declared length over
// it is refused before the body is read, a body that grows past it is cut,
// whatever way the task keeps its body; and a child's peak resident size
// stays small against a server that never stops sending.
#include <gtest/gtest.h>


#include <cstdlib>
#include <fstream>
#include <string>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Network/AsynchronousLoad.h"
#include "Platform/Network/SynchronousLoad.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Network/tests/ChildProcess.h"
#include "Platform/Network/tests/SessionTestSupport.h"

namespace net {
namespace {

using testing::Answer;
using testing::LoopbackHTTPServer;

constexpr int64_t kBound = 64 * 1024;
constexpr const char* kChildURLVariable = "QUILLBOX_BOUNDED_LOAD_URL";

std::shared_ptr<URLSession> boundedSession(int64_t bound, std::shared_ptr<URLSessionDelegate> delegate = nullptr) {
  auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
  configuration.setMaximumBodyLength(bound);
  return URLSession::create(std::move(configuration), std::move(delegate));
}

Answer declaring(int64_t length, std::string body) {
  return Answer{.headers = {{"Content-Length", std::to_string(length)}},
                .body = std::move(body),
                .cut = Answer::Cut::Stall,
                .cutAfter = 0};
}

struct BoundCase {
  const char* name;
  Answer answer;
  int64_t errorCode;
};

std::vector<BoundCase> boundCases() {
  const std::string over = testing::patternBytes(kBound + 1);
  return {
      // Stalled after the head: only a refusal of the head can end it
      // before the request's time-out.
      {"a declared gigabyte", declaring(int64_t{1} << 30, ""), kURLErrorDataLengthExceedsMaximum},
      {"one byte over, declared", Answer{.body = over}, kURLErrorDataLengthExceedsMaximum},
      {"one byte over, chunked", Answer{.body = over, .chunked = true, .chunkSize = 1000},
       kURLErrorDataLengthExceedsMaximum},
      {"an endless chunked body", Answer{.body = testing::patternBytes(4096), .chunked = true, .endless = true},
       kURLErrorDataLengthExceedsMaximum},
      {"a redirect's own body", Answer{.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = over},
       kURLErrorDataLengthExceedsMaximum},
      {"exactly the bound", Answer{.body = testing::patternBytes(kBound), .chunked = true}, 0},
  };
}

class AnswerBoundsTest : public ::testing::Test {
 protected:
  ns::testing::TemporaryDevice device;
  LoopbackHTTPServer server;
};

TEST_F(AnswerBoundsTest, ABodyPastTheBoundEndsEveryKindOfTaskAndOneWithinItArrivesWhole) {
  server.route("/elsewhere", Answer{.body = "moved"});
  for (const BoundCase& c : boundCases()) {
    SCOPED_TRACE(c.name);
    server.route("/answer", c.answer);
    URLRequest request(server.url("/answer"));

    auto plain = boundedSession(kBound);
    testing::Outcome loaded = testing::load(*plain, request);
    EXPECT_EQ(loaded.errorCode(), c.errorCode);
    if (c.errorCode) {
      EXPECT_FALSE(loaded.data);
    } else {
      EXPECT_EQ(loaded.text(), c.answer.body);
    }

    testing::Waiter downloadWaiter;
    plain->downloadTask(request, downloadWaiter.downloadHandler())->resume();
    testing::Outcome downloaded = downloadWaiter.wait();
    EXPECT_EQ(downloaded.errorCode(), c.errorCode);
    EXPECT_EQ(downloaded.location.has_value(), c.errorCode == 0);

    auto delegate = std::make_shared<testing::RecordingDelegate>();
    auto withDelegate = boundedSession(kBound, delegate);
    withDelegate->dataTask(request)->resume();
    EXPECT_TRUE(delegate->waitFor("complete " + std::to_string(c.errorCode)));
    EXPECT_LE(static_cast<int64_t>(delegate->data().size()), kBound);
  }
}

TEST_F(AnswerBoundsTest, WithoutABoundALongBodyArrivesWhole) {
  std::string body = testing::patternBytes(4 * kBound);
  server.route("/long", Answer{.body = body, .chunked = true});
  auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
  EXPECT_EQ(testing::load(*session, server.url("/long")).text(), body);
}

// The loads without a session of the caller's hold the whole answer: they
// have a bound of their own.
TEST_F(AnswerBoundsTest, LoadsWithoutASessionRefuseAnAnswerPastTheirBound) {
  const struct {
    const char* name;
    Answer answer;
  } cases[] = {
      {"a declared gigabyte", declaring(int64_t{1} << 30, "")},
      {"an endless chunked body", Answer{.body = testing::patternBytes(64 * 1024), .chunked = true, .endless = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/answer", c.answer);
    URLRequest request(server.url("/answer"));

    std::optional<HTTPURLResponse> response;
    ns::Error error;
    EXPECT_FALSE(sendSynchronousRequest(request, &response, &error));
    EXPECT_EQ(error.code(), kURLErrorDataLengthExceedsMaximum);

    dispatch::Semaphore answered;
    std::optional<ns::Error> asyncError;
    bool hadData = true;
    sendAsynchronousRequest(request, dispatch::Queue::serial("test.bounds"),
                            [&](std::optional<HTTPURLResponse>, std::optional<ns::Data> data,
                                std::optional<ns::Error> loadError) {
                              hadData = data.has_value();
                              asyncError = std::move(loadError);
                              answered.signal();
                            });
    answered.wait();
    EXPECT_FALSE(hadData);
    ASSERT_TRUE(asyncError);
    EXPECT_EQ(asyncError->code(), kURLErrorDataLengthExceedsMaximum);
  }
}

// Run in a child by the test below: loads the URL it is given through a
// session bounded at 1 MiB and prints the error code and its own peak
// resident size in KiB.
TEST(BoundedLoadChild, LoadsTheGivenURL) {
  const char* url = std::getenv(kChildURLVariable);
  if (!url) GTEST_SKIP() << "run by AnswerBoundsTest as a child";
  auto session = boundedSession(1 << 20);
  testing::Outcome outcome = testing::load(*session, *ns::URL::withString(url));
  // The peak of this program's own memory: the process's peak (getrusage)
  // keeps that of the parent it was forked from across the exec.
  long peakKiB = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) peakKiB = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  std::printf("RESULT %lld %ld\n", static_cast<long long>(outcome.errorCode()), peakKiB);
  std::fflush(stdout);
}

TEST_F(AnswerBoundsTest, AChildReadingEndlessAnswersStaysSmall) {
  // 64 MiB more than the child needs would show a body kept whole.
  constexpr long kLargestPeakKiB = 64 * 1024;
  std::string piece = testing::patternBytes(256 * 1024);
  server.route("/declared", Answer{.headers = {{"Content-Length", std::to_string(int64_t{1} << 30)}},
                                   .body = piece,
                                   .endless = true});
  server.route("/chunked", Answer{.body = piece, .chunked = true, .endless = true});
  for (const char* path : {"/declared", "/chunked"}) {
    SCOPED_TRACE(path);
    ::setenv(kChildURLVariable, server.url(path).absoluteString().c_str(), 1);
    testing::Child child({"/proc/self/exe", "--gtest_filter=BoundedLoadChild.LoadsTheGivenURL"});
    ::unsetenv(kChildURLVariable);
    std::string output = child.readAll();
    ASSERT_EQ(child.wait(), 0) << output;
    size_t at = output.find("RESULT ");
    ASSERT_NE(at, std::string::npos) << output;
    long long code = 0;
    long peakKiB = 0;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "RESULT %lld %ld", &code, &peakKiB), 2);
    EXPECT_EQ(code, kURLErrorDataLengthExceedsMaximum);
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, kLargestPeakKiB);
  }
}

}  // namespace
}  // namespace net
