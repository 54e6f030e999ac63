// HTTPS: the verdict on a server's chain (the system's and the device's
// authorities, the host name), and the delegate's say in it during the
// handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/Dispatch/Queue.h"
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
using testing::RecordingDelegate;
using Disposition = URLSessionAuthChallengeDisposition;

class TLSTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the device outlasts the server and the queue.
  ns::testing::TemporaryDevice device;
  LoopbackHTTPServer server{{.tls = true}};
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("test.tls-delegate");

  void SetUp() override { server.route("/secret", Answer{.body = "over TLS"}); }
  // Adds the authority behind the server's certificate to those the device trusts. A failing
  // ASSERT leaves only this function, and the calling test goes on.
  void trustTheServer() { ASSERT_TRUE(trustCertificateAuthority("loopback", server.authorityPEM())); }
};

TEST_F(TLSTest, AServerIsTrustedOnlyThroughAnAuthorityTheDeviceTrusts) {
  // Neither session here has a delegate, so the verdict rests on the chain and the host name
  // alone.
  auto session = URLSession::create(URLSessionConfiguration::ephemeralSessionConfiguration());
  EXPECT_EQ(testing::load(*session, server.url("/secret")).errorCode(), kURLErrorServerCertificateUntrusted);
  EXPECT_EQ(server.requestCount(), 0u) << "nothing is sent to an untrusted server";

  trustTheServer();
  auto trusting = URLSession::create(URLSessionConfiguration::ephemeralSessionConfiguration());
  testing::Outcome outcome = testing::load(*trusting, server.url("/secret"));
  ASSERT_EQ(outcome.errorCode(), 0);
  EXPECT_EQ(outcome.text(), "over TLS");

  // An address literal is checked against the certificate's addresses.
  testing::Outcome byAddress = testing::load(
      *trusting, *ns::URL::withString("https://127.0.0.1:" + std::to_string(server.port()) + "/secret"));
  EXPECT_EQ(byAddress.errorCode(), 0);
}

TEST_F(TLSTest, TheDelegateAnswersTheChallengeDuringTheHandshake) {
  struct Case {
    bool trusted;
    Disposition disposition;
    int64_t code;
  };
  // The untrusted rows must come first, because nothing in the loop takes the authority back once
  // a trusted row has added it. UseCredential lets an untrusted server through, and cancelling
  // stops even a trusted one; the other two leave an untrusted server refused.
  const Case cases[] = {
      {false, Disposition::PerformDefaultHandling, kURLErrorServerCertificateUntrusted},
      {false, Disposition::RejectProtectionSpace, kURLErrorServerCertificateUntrusted},
      {false, Disposition::UseCredential, 0},
      {false, Disposition::CancelAuthenticationChallenge, kURLErrorCancelled},
      {true, Disposition::PerformDefaultHandling, 0},
      {true, Disposition::CancelAuthenticationChallenge, kURLErrorCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trusted ? "trusted, " : "untrusted, ") + "disposition " +
                 std::to_string(static_cast<int>(c.disposition)));
    if (c.trusted) trustTheServer();
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->trustDisposition = c.disposition;
    // A new session for each row, so that no connection accepted in an earlier row is reused and
    // every row has a handshake, and a challenge, of its own.
    auto session = URLSession::create(URLSessionConfiguration::ephemeralSessionConfiguration(), delegate, queue);
    testing::Outcome outcome = testing::load(*session, server.url("/secret"));
    EXPECT_EQ(outcome.errorCode(), c.code);
    // The delegate is asked before it hears anything else, and also when the chain is already
    // good.
    EXPECT_EQ(delegate->whats().front(), "challenge");

    std::optional<URLAuthenticationChallenge> challenge = delegate->challenge();
    ASSERT_TRUE(challenge);
    const URLProtectionSpace& space = challenge->protectionSpace;
    EXPECT_EQ(space.host, "localhost");
    EXPECT_EQ(space.port, server.port());
    EXPECT_EQ(space.authenticationMethod, kURLAuthenticationMethodServerTrust);
    ASSERT_TRUE(space.serverTrust);
    EXPECT_EQ(space.serverTrust->host(), "localhost");
    // The trust object gives the chain's own verdict, whatever the delegate answered: in the
    // UseCredential row the load succeeds with code 0, yet evaluate() is still false and a reason
    // is given.
    EXPECT_EQ(space.serverTrust->evaluate(), c.trusted);
    EXPECT_EQ(space.serverTrust->failureReason().empty(), c.trusted);
    ASSERT_FALSE(space.serverTrust->certificates().empty());
    EXPECT_EQ(space.serverTrust->certificates()[0][0], 0x30) << "DER begins with a sequence";
  }
}

// The loads alternate on purpose. The plain session comes after the other has accepted the server,
// so a verdict shared between sessions would let it through. The third load then shows that the
// refusal did not undo the acceptance.
TEST_F(TLSTest, AcceptingAServerInOneSessionTrustsItInNoOther) {
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->trustDisposition = Disposition::UseCredential;
  auto accepting = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate, queue);
  auto plain = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration());
  EXPECT_EQ(testing::load(*accepting, server.url("/secret")).errorCode(), 0);
  EXPECT_EQ(testing::load(*plain, server.url("/secret")).errorCode(), kURLErrorServerCertificateUntrusted);
  EXPECT_EQ(testing::load(*accepting, server.url("/secret")).errorCode(), 0);
  // One connection for the accepting session's two loads and one for the refused handshake.
  EXPECT_EQ(server.connectionCount(), 2) << "the accepting session reuses its connection";
}

TEST_F(TLSTest, AHandshakeWaitingForItsDelegateHoldsUpNoOtherTransfer) {
  auto delegate = std::make_shared<RecordingDelegate>();
  // The delegate keeps the completion in heldTrustAnswers instead of calling it, which leaves the
  // handshake open until the test answers.
  delegate->answersTrust = false;
  auto waiting = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate, queue);
  testing::Waiter secret;
  waiting->dataTask(URLRequest(server.url("/secret")), secret.dataHandler())->resume();
  ASSERT_TRUE(delegate->waitFor("challenge"));

  LoopbackHTTPServer plainServer;
  plainServer.route("/meanwhile", Answer{.body = "meanwhile"});
  // This load can finish only if the open handshake does not block the thread that serves other
  // transfers.
  EXPECT_EQ(testing::load(*URLSession::shared(), plainServer.url("/meanwhile")).text(), "meanwhile");

  AuthChallengeCompletion answer;
  // Read on the delegate's own serial queue, after the callback that stored it, so the list is not
  // read while it is being changed.
  queue->sync([&] { answer = delegate->heldTrustAnswers.at(0); });
  answer(Disposition::UseCredential, URLCredential::forTrust(delegate->challenge()->protectionSpace.serverTrust));
  answer(Disposition::CancelAuthenticationChallenge, std::nullopt);  // a second answer changes nothing
  testing::Outcome outcome = secret.wait();
  EXPECT_EQ(outcome.errorCode(), 0);
  EXPECT_EQ(outcome.text(), "over TLS");
}

TEST_F(TLSTest, ATrustAnswerTheDelegateKeepsHoldsNeitherItsEndedTaskNorTheSession) {
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->answersTrust = false;
  auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), delegate, queue);
  // Watches the session without owning it, to tell when the last owner has let go.
  std::weak_ptr<URLSession> weakSession = session;
  testing::Waiter secret;
  session->dataTask(URLRequest(server.url("/secret")), secret.dataHandler())->resume();
  ASSERT_TRUE(delegate->waitFor("challenge"));
  AuthChallengeCompletion answer;
  queue->sync([&] { answer = delegate->heldTrustAnswers.at(0); });
  // The authority was not added in this test, so default handling refuses the server and ends the
  // task.
  answer(Disposition::PerformDefaultHandling, std::nullopt);
  // Drops the test's own copy, so that the one in the delegate's list is the only one the test
  // knows of.
  answer = nullptr;
  EXPECT_EQ(secret.wait().errorCode(), kURLErrorServerCertificateUntrusted);

  // The delegate still keeps the answer; the session must not outlive its
  // last owner through it (session, delegate, answer, task, session).
  session.reset();
  // Other threads may still be letting go of the session, so this waits for up to 2000 rounds of
  // 10 ms, about 20 seconds, and each round lets the delegate queue run dry.
  for (int i = 0; i < 2000 && !weakSession.expired(); ++i) {
    queue->sync([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weakSession.expired());
  // Shows that the answer was still held when the session went, so the session did not go merely
  // because the delegate let go of it.
  EXPECT_EQ(delegate->heldTrustAnswers.size(), 1u);
}

TEST_F(TLSTest, AMappedHostKeepsItsNameForTheCertificateAndTheHostField) {
  LoopbackHTTPServer named({.tls = true, .names = {"api.quillbox.example"}});
  named.route("/v1", Answer{.body = "named"});
  ASSERT_TRUE(trustCertificateAuthority("named", named.authorityPEM()));
  ASSERT_TRUE(mapHostToLoopback("api.quillbox.example", named.port()));
  // Both names lead to the same server and its authority is trusted, but the certificate was made
  // for the first name only. A refusal of the second can therefore come only from the name.
  ASSERT_TRUE(mapHostToLoopback("wrong.quillbox.example", named.port()));
  auto session = URLSession::create(URLSessionConfiguration::ephemeralSessionConfiguration());

  testing::Outcome outcome = testing::load(*session, *ns::URL::withString("https://api.quillbox.example/v1"));
  ASSERT_EQ(outcome.errorCode(), 0);
  EXPECT_EQ(outcome.text(), "named");
  // The field has the URL's host without a port, although the connection really goes to the
  // server's own port.
  EXPECT_EQ(named.requests().at(0).header("Host"), "api.quillbox.example");
  EXPECT_EQ(testing::load(*session, *ns::URL::withString("https://wrong.quillbox.example/v1")).errorCode(),
            kURLErrorServerCertificateUntrusted);
}

}  // namespace
}  // namespace net
