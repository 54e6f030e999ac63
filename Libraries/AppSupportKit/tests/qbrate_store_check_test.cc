// The store check against a real HTTPS server on 127.0.0.1 that the device
// knows as the store's lookup host: what is asked, and what each answer
// leads to once a prompt waits for it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Libraries/AppSupportKit/QBRate.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/AppSupportKit/tests/kit_log_lines.h"
#include "Libraries/AppSupportKit/tests/qbrate_fixture.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/OfflineDevice.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace {

using namespace qbrate_testing;
using net::testing::Answer;

// Runs the scheduler's real lookup over TLS against a local server and checks where each answer
// leads. A test sets a route, starts a check and turns the main run loop until the scheduler
// reports that the check is over; then it reads the shared event list, the delegate's last error
// and the server's recorded requests. Routes can be replaced between checks, so one test can go
// through many answers. The host mapping and the trusted authority must be in place before the
// first check.
class QBRateStoreCheckTest : public QBRateFixture {
 protected:
  void SetUp() override {
    QBRateFixture::SetUp();
    // Both settings follow the base SetUp, because that creates the device they are meant for.
    ASSERT_TRUE(net::mapHostToLoopback(QBRate::kLookupHost, server_.port()));
    ASSERT_TRUE(net::trustCertificateAuthority("lookup", server_.authorityPEM()));
  }
  // Asks for a prompt and waits until the check has answered.
  void checkForPrompt() {
    rate().promptIfNetworkAvailable();
    // Shows that the check is really under way; without this the wait below could end at once and
    // prove nothing.
    ASSERT_TRUE(rate().isCheckingForPrompt());
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([] { return !QBRate::sharedInstance().isCheckingForPrompt(); }, 20));
  }
  static std::string record(const std::string& fields) { return R"({"resultCount": 1, "results": [)" + fields + "]}"; }

  // Being a member, the server exists before SetUp asks for its port. Its certificate carries the
  // lookup host's name, so the client's host name check can succeed although the connection goes
  // to the loopback address.
  net::testing::LoopbackHTTPServer server_{{.tls = true, .names = {QBRate::kLookupHost}}};
};

TEST_F(QBRateStoreCheckTest, AnswersLeadToThePromptOrToAnError) {
  const std::string match = record(R"({"bundleId": "com.example.quill", "trackId": 1189, "version": "1.9"})");
  struct Case {
    const char* name;
    uint64_t appStoreID;
    Answer answer;
    // Domain and code of the expected error.
    std::optional<std::pair<std::string, int64_t>> error;  // none: the prompt is asked for
  };
  // The bundle is at 1.9, so a store version of 1.8 still prompts while 1.10 gives code 3;
  // compared as plain text, "1.10" would sort before "1.9". Another bundle id gives code 1, and a
  // missing or malformed record code 2. A version that is a number is passed over, and the prompt
  // goes ahead. Statuses such as 204 and 304, and a 200 with an empty body, are reported with the
  // status itself as the code.
  const std::vector<Case> cases = {
      {"match", 1189, {.body = match}, std::nullopt},
      {"older store version", 1189, {.body = record(R"({"bundleId": "com.example.quill", "version": "1.8"})")}, std::nullopt},
      {"another bundle id", 1189, {.body = record(R"({"bundleId": "com.example.other"})")}, std::pair{"QBRateErrorDomain", 1}},
      {"no record", 1189, {.body = R"({"resultCount": 0, "results": []})"}, std::pair{"QBRateErrorDomain", 2}},
      {"1.10 is newer than 1.9", 1189, {.body = record(R"({"bundleId": "com.example.quill", "version": "1.10"})")},
       std::pair{"QBRateErrorDomain", 3}},
      {"404", 1189, {.status = 404}, std::pair{"HTTPResponseErrorDomain", 404}},
      {"204", 1189, {.status = 204}, std::pair{"HTTPResponseErrorDomain", 204}},
      {"304", 1189, {.status = 304}, std::pair{"HTTPResponseErrorDomain", 304}},
      {"200 without a body", 1189, {.body = ""}, std::pair{"HTTPResponseErrorDomain", 200}},
      {"results not a list", 1189, {.body = R"({"results": {"bundleId": "com.example.quill"}})"}, std::pair{"QBRateErrorDomain", 2}},
      {"record not an object", 1189, {.body = R"({"results": ["com.example.quill"]})"}, std::pair{"QBRateErrorDomain", 2}},
      {"bundle id a number", 1189, {.body = record(R"({"bundleId": 7})")}, std::pair{"QBRateErrorDomain", 2}},
      {"version a number", 1189, {.body = record(R"({"bundleId": "com.example.quill", "version": 99})")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/US/lookup", c.answer);
    rate().setAppStoreID(c.appStoreID);
    events_.clear();
    // Refusing the prompt keeps an alert from staying up and blocking the cases that follow.
    delegate_->allowPrompt = false;
    checkForPrompt();
    if (c.error) {
      // One failure makes two entries, the delegate's call before the notification, and the
      // question about prompting is not reached.
      EXPECT_EQ(events_, (std::vector<std::string>{"couldNotConnect", "QBRateCouldNotConnectToAppStore"}));
      // An ASSERT, since the next lines dereference the optional.
      ASSERT_TRUE(delegate_->lastError);
      EXPECT_EQ(delegate_->lastError->domain(), c.error->first);
      EXPECT_EQ(delegate_->lastError->code(), c.error->second);
    } else {
      EXPECT_EQ(events_, std::vector<std::string>{"shouldPrompt"}) << (delegate_->lastError ? delegate_->lastError->localizedDescription() : "");
    }
  }
  // With an id set, the query goes by that id and the bundle identifier is left out. The route
  // names only the path, so the query has to be checked here.
  EXPECT_EQ(server_.requests().back().target, "/US/lookup?id=1189");
}

// A check that fails says why in the kit's log, as every line of the
// scheduler: at the info level, in the default context.
TEST_F(QBRateStoreCheckTest, AFailedCheckSaysWhyInTheLog) {
  auto collector = std::make_shared<kit_log_testing::LineCollector>();
  LKLog::addLogger(collector);
  server_.route("/US/lookup", Answer{.status = 404});
  rate().setAppStoreID(1189);
  delegate_->allowPrompt = false;
  checkForPrompt();
  // Flushed while the collector is still registered, so that lines on their way reach it before it
  // is removed.
  LKLog::flushLog();
  LKLog::removeLogger(collector);
  ASSERT_TRUE(delegate_->lastError);
  std::vector<kit_log_testing::LoggedLine> failed;
  for (const auto& l : collector->logged())
    if (l.text.starts_with("QBRate rating process failed")) failed.push_back(l);
  // Comparing the whole vector also proves that the failure is logged once, not just that such a
  // line exists.
  EXPECT_EQ(failed, (std::vector<kit_log_testing::LoggedLine>{
                        {"QBRate rating process failed because: " + delegate_->lastError->localizedDescription(),
                         LKLogLevelInfo, LKLogFlagInfo}}));
}

// The first answer arrives complete with a good status but is not JSON, so the error must not look
// like an HTTP one. The second breaks off after 10 of its 200 bytes and must surface as a URL
// error.
TEST_F(QBRateStoreCheckTest, TransportAndDecodingErrorsPassOn) {
  rate().setAppStoreID(1189);
  server_.route("/US/lookup", Answer{.body = "<html>busy</html>"});
  checkForPrompt();
  ASSERT_TRUE(delegate_->lastError);
  EXPECT_NE(delegate_->lastError->domain(), "HTTPResponseErrorDomain");

  // Cleared so the second half cannot pass on the first half's error.
  delegate_->lastError.reset();
  server_.route("/US/lookup", Answer{.body = std::string(200, ' '), .cut = Answer::Cut::Close, .cutAfter = 10});
  checkForPrompt();
  ASSERT_TRUE(delegate_->lastError);
  EXPECT_EQ(delegate_->lastError->domain(), net::kURLErrorDomain);
  EXPECT_EQ(rate().usesCount(), 0u) << "a failed check changes no counter";
}

TEST_F(QBRateStoreCheckTest, WithoutAnIdTheLookupGoesByBundleAndKeepsTheTrackId) {
  server_.route("/US/lookup", Answer{.body = record(R"({"bundleId": "com.example.quill", "trackId": 1189, "primaryGenreId": 6014})")});
  // The rate button waits for the id, then opens the page.
  rate().rate();
  ASSERT_TRUE(rate().isCheckingForAppStoreID());
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil([] { return !QBRate::sharedInstance().isCheckingForAppStoreID(); }, 20));
  EXPECT_EQ(server_.requests().back().target, "/US/lookup?bundleId=com.example.quill");
  EXPECT_EQ(rate().appStoreID(), 1189u);
  // The key is spelled out rather than taken from kAppStoreIDKey, so changing the constant fails
  // here instead of silently losing ids that are already stored.
  EXPECT_EQ(ns::UserDefaults::standardUserDefaults()->integerForKey("QBRateAppStoreID"), 1189) << "the key as stored";
  EXPECT_EQ(rate().settings().appStoreGenreID, 6014u);
  EXPECT_EQ(events_.back(), "QBRateDidOpenAppStore");

  // A track id of another type, or one no stored integer holds, is no id
  // (never a wrapped or capped number that names another app).
  for (const char* trackId : {R"("12ab")", "1e20", "9.3e18", "1189.5", R"("99999999999999999999")"}) {
    SCOPED_TRACE(trackId);
    QBRate::resetForTesting();
    // The first half of the test stored 1189, and the id lives in the defaults as well as in the
    // scheduler; left there, it would hide a rejected track id.
    ns::UserDefaults::standardUserDefaults()->removeObjectForKey(QBRate::kAppStoreIDKey);
    server_.route("/US/lookup", Answer{.body = record(R"({"bundleId": "com.example.quill", "trackId": )" +
                                                      std::string(trackId) + "}")});
    rate().setDelegate(delegate_);
    delegate_->allowPrompt = true;
    events_.clear();
    checkForPrompt();
    EXPECT_EQ(rate().appStoreID(), 0u);
    // Empty also means that no connection error was reported for the unusable id.
    EXPECT_TRUE(events_.empty()) << "no id, no prompt";
    EXPECT_FALSE(rate().isCheckingForPrompt()) << "and the next check may start";
  }
}

// A genre the app gives itself stands over the one the store tells: the
// prompt keeps speaking of using the app, not of playing it.
TEST_F(QBRateStoreCheckTest, AGenreTheAppGivesItselfOutlastsTheStores) {
  server_.route("/US/lookup",
                Answer{.body = record(R"({"bundleId": "com.example.quill", "trackId": 1189, "primaryGenreId": 6014})")});
  // Set before the check, so the store's 6014 arrives when a genre is already present.
  rate().settings().appStoreGenreID = 6007;
  rate().setAppStoreID(1189);
  delegate_->allowPrompt = false;
  checkForPrompt();
  EXPECT_EQ(events_, std::vector<std::string>{"shouldPrompt"});
  EXPECT_EQ(rate().settings().appStoreGenreID, 6007u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(rate().message().rfind("If you enjoy using ", 0), 0u) << rate().message();
}

// A lookup under way as the scheduler starts again (a launch's check that
// answers late) leaves the fresh state as it is: neither the id nor the
// genre of its answer is kept.
TEST_F(QBRateStoreCheckTest, ALookupAnsweredAfterAResetKeepsNothing) {
  std::mutex mutex;
  std::condition_variable released;
  bool answer = false;
  // Holds the answer back on the server's side until the test sets the flag, which makes the reset
  // fall between request and answer on every run.
  server_.route("/US/lookup", [&](const net::testing::RecordedRequest&) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return answer; });
    return Answer{.body = record(R"({"bundleId": "com.example.quill", "trackId": 1189, "primaryGenreId": 6014})")};
  });
  rate().checkForConnectivityInBackground();
  // Makes sure the lookup has reached the server before the reset; otherwise the reset might come
  // before there is anything under way.
  ASSERT_TRUE(server_.waitForRequests(1));
  QBRate::resetForTesting();
  {
    std::lock_guard lock(mutex);
    answer = true;
  }
  released.notify_all();
  auto& loop = dispatch::RunLoop::main();
  // The late answer has to be fully handled before the checks below, or they would pass merely
  // because it had not arrived yet.
  ASSERT_TRUE(loop.runUntil([&loop] { return !dispatch::otherQueuesBusyOrWaitingOutside() && !loop.hasPendingWork(); }, 60));
  loop.drain();
  EXPECT_EQ(rate().appStoreID(), 0u);
  // Asks for the object rather than an integer, since a missing key and a stored 0 would both read
  // as 0.
  EXPECT_FALSE(ns::UserDefaults::standardUserDefaults()->objectForKey(QBRate::kAppStoreIDKey).has_value());
  EXPECT_EQ(rate().settings().appStoreGenreID, 0u);
}

}  // namespace

namespace {

using namespace qbrate_testing;

// The three answers would otherwise end in an HTTP error, a missing record and a newer store
// version. In preview mode none of them is reported, and the prompt really appears, as allowPrompt
// keeps its default of true.
TEST_F(QBRateStoreCheckTest, PreviewModeAsksWhateverTheStoreSays) {
  rate().settings().previewMode = true;
  rate().setAppStoreID(1189);
  for (const Answer& answer : {Answer{.status = 404}, Answer{.body = R"({"results": []})"},
                               Answer{.body = record(R"({"bundleId": "com.example.quill", "version": "9.0"})")}}) {
    server_.route("/US/lookup", answer);
    events_.clear();
    checkForPrompt();
    EXPECT_EQ(events_, (std::vector<std::string>{"shouldPrompt", "didPrompt", "QBRateDidPromptForRating"}));
    // Only one alert can be up at a time, so without this the second answer would bring no prompt
    // events.
    rate().didDismissAlertWithButtonAtIndex(-1);  // gone without an answer
  }
}

}  // namespace
