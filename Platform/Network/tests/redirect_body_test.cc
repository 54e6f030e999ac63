// A session that refuses redirects that would drop or change the body a task
// sends: such a redirect ends the task with an error and reaches no other
// server, while one that keeps the body is followed with it; over TLS too.
#include <gtest/gtest.h>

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
using testing::RecordedRequest;

struct RedirectCase {
  int status;
  const char* method;
  bool followed;  // with the body; else the task fails
};

// The setting is made before the session is created, since the configuration is moved into it. A
// null delegate is allowed and leaves the decision about redirects to the session alone.
std::shared_ptr<URLSession> refusingSession(std::shared_ptr<URLSessionDelegate> delegate) {
  auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
  configuration.setRefusesRedirectsThatDropTheBody(true);
  return URLSession::create(std::move(configuration), std::move(delegate));
}

// The first server sends the redirect and the second is its target, so the second one's requests
// show whether a redirect was followed. The device is declared first, so it is set up before the
// servers and torn down after them.
class RedirectBodyTest : public ::testing::Test {
 protected:
  ns::testing::TemporaryDevice device;
  LoopbackHTTPServer server;
  LoopbackHTTPServer other;
};

// Over plain HTTP and over TLS.
class RedirectBodyTransportTest : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }
  ns::testing::TemporaryDevice device;
  // The parameter can be read this early because the test framework sets it before it constructs
  // the fixture.
  LoopbackHTTPServer server{{.tls = GetParam()}};
  LoopbackHTTPServer other{{.tls = GetParam()}};
};

TEST_P(RedirectBodyTransportTest, ARedirectThatWouldDropTheBodyFailsAndOneThatKeepsItIsFollowed) {
  // A 303 turns the request into a GET without a body, and by custom so do 301 and 302 after a
  // POST; 307 and 308 repeat the method and body. With two kinds of task, each with and without a
  // delegate, the seven cases make 28 loads per transport.
  const RedirectCase cases[] = {
      {303, "POST", false}, {303, "PUT", false}, {301, "POST", false}, {302, "POST", false},
      {307, "POST", true},  {308, "POST", true}, {308, "PUT", true},
  };
  other.route("/target", [](const RecordedRequest& request) { return Answer{.body = "took " + request.body}; });
  // Each server's authority is trusted under a name of its own. The redirect crosses from one
  // server to the other, so trusting just the first would make the followed cases fail at the
  // second handshake.
  if (tls()) {
    ASSERT_TRUE(trustCertificateAuthority("first", server.authorityPEM()));
    ASSERT_TRUE(trustCertificateAuthority("other", other.authorityPEM()));
  }
  auto delegate = std::make_shared<testing::RecordingDelegate>();
  for (const RedirectCase& c : cases) {
    server.route("/from", Answer::redirect(c.status, other.origin() + "/target"));
    for (bool asUploadTask : {true, false}) {
      for (bool withDelegate : {true, false}) {
        SCOPED_TRACE(std::to_string(c.status) + " after " + c.method + (asUploadTask ? ", upload task" : ", data task") +
                     (withDelegate ? ", delegate" : ""));
        auto session = refusingSession(withDelegate ? delegate : nullptr);
        URLRequest request = testing::requestTo(server.url("/from"), c.method);
        // The target server lives through all the cases and its count keeps growing, so each load
        // is judged by the difference it makes.
        size_t reachedBefore = other.requestCount();
        testing::Outcome outcome;
        // The body takes a different way in each kind of task: handed over beside the request for
        // an upload, set on the request itself for a data task. The refusal has to cover both.
        if (asUploadTask) {
          outcome = testing::upload(*session, request, testing::bytes("batch"));
        } else {
          request.setHTTPBody(testing::bytes("batch"));
          outcome = testing::load(*session, request);
        }
        if (c.followed) {
          EXPECT_EQ(outcome.errorCode(), 0);
          EXPECT_EQ(outcome.status(), 200);
          // The target echoes what it received, so "took batch" proves that the body arrived and
          // not merely that the redirect was followed.
          EXPECT_EQ(outcome.text(), "took batch");
          ASSERT_EQ(other.requestCount(), reachedBefore + 1);
          EXPECT_EQ(other.requests().back().method, c.method);
        } else {
          EXPECT_EQ(outcome.errorCode(), kURLErrorBadServerResponse);
          // A refused redirect still delivers its response, with the redirect's own status, next
          // to the error; only the data is missing.
          EXPECT_FALSE(outcome.data);
          EXPECT_EQ(outcome.status(), c.status);  // the answer that was refused
          EXPECT_EQ(other.requestCount(), reachedBefore);
        }
      }
    }
  }
}

TEST_F(RedirectBodyTest, ADelegateThatRebuildsTheRequestWithItsBodyIsFollowed) {
  other.route("/target", [](const RecordedRequest& request) { return Answer{.body = request.method + " " + request.body}; });
  server.route("/from", Answer::redirect(302, other.origin() + "/target"));
  auto delegate = std::make_shared<testing::RecordingDelegate>();
  // After a 302 the proposed request has lost its POST and its body, which alone would be refused.
  // The delegate puts both back, so the session must judge the request the delegate returns and
  // not the one it proposed.
  delegate->onRedirect = [](const HTTPURLResponse&, const URLRequest& proposed) {
    URLRequest rebuilt = proposed;
    rebuilt.setHTTPMethod("POST");
    rebuilt.setHTTPBody(testing::bytes("batch"));
    return std::optional<URLRequest>(rebuilt);
  };
  auto session = refusingSession(delegate);
  URLRequest request = testing::requestTo(server.url("/from"), "POST");
  request.setHTTPBody(testing::bytes("batch"));
  testing::Outcome outcome = testing::load(*session, request);
  EXPECT_EQ(outcome.errorCode(), 0);
  EXPECT_EQ(outcome.text(), "POST batch");
}

// The same 303 that fails a POST with a body is followed here: a plain GET has nothing to lose, so
// the setting must not get in its way.
TEST_F(RedirectBodyTest, ARequestWithoutABodyIsFollowedAsBefore) {
  other.route("/target", Answer{.body = "here"});
  server.route("/from", Answer::redirect(303, other.origin() + "/target"));
  auto session = refusingSession(nullptr);
  testing::Outcome outcome = testing::load(*session, server.url("/from"));
  EXPECT_EQ(outcome.errorCode(), 0);
  EXPECT_EQ(outcome.text(), "here");
}

// Runs the whole table once with false and once with true; the function names the two runs "Plain"
// and "TLS" in the test output.
INSTANTIATE_TEST_SUITE_P(PlainAndTLS, RedirectBodyTransportTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "TLS" : "Plain"; });

}  // namespace
}  // namespace net
