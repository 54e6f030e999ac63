// The installations service end to end: a real keychain file and defaults
// on a temporary device, the REST endpoint on a loopback server, and the
// virtual clock for token lifetimes and back-off.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaru.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Libraries/TelemetryCore/tests/InstallationsTestSupport.h"
#include "Libraries/TelemetryCore/tests/VIDUveTest.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Runtime/Runtime.h"

namespace zov_testing {
namespace {

using net::testing::Answer;
using net::testing::LoopbackHTTPServer;
using net::testing::RecordedRequest;

// Thirty-nine characters, starting with `A` and drawn only from the URL-safe base64 alphabet,
// which are the three things the service checks. OptionsAndAPIKeysAreChecked cuts its bad keys out
// of this one, so changing its length or first letter changes those cases too.
constexpr const char* kAPIKey = "AQbxKyA-valid_key0123456789abcdefghijkl";
constexpr const char* kProjectID = "quillbox-test";
constexpr const char* kDefaultApp = "__VIDUVE_DEFAULT";
// The reason given for a request the service turns down by itself while it is backing off. It
// comes with error code 2, and the server sees no request.
constexpr const char* kTooManyRequests = "Too many server requests.";

std::shared_ptr<REVUvevivo> serviceOptions() {
  auto options = std::make_shared<REVUvevivo>(kTestAppID, "123");
  options->setAPIKey(kAPIKey);
  options->setProjectID(kProjectID);
  return options;
}

// The endpoint: answers each kind of request with the next scripted status
// (the last one repeats), a create with the FID it was sent unless told
// another, each token valid for an hour; every answer's token is new.
class Endpoint {
 public:
  enum Kind { Create, Generate, Delete };

  // Replaces whatever was left of the kind's earlier script. With {404, 200} the first request of
  // that kind gets 404, the second 200, and so does every later one. A kind that was never
  // scripted answers 200.
  void script(Kind kind, std::vector<int> statuses) {
    std::lock_guard lock(mutex_);
    statuses_[kind] = std::deque<int>(statuses.begin(), statuses.end());
  }
  // Stays in force for all later creates; an empty string goes back to echoing the FID that was
  // sent.
  void answerFID(std::string FID) {
    std::lock_guard lock(mutex_);
    answerFID_ = std::move(FID);
  }

  // Whatever is neither a DELETE nor a path ending in ":generate" counts as a create, so a stray
  // request would show up in the create counts. The fixture sorts recorded requests with this same
  // function, which keeps the counts in line with the answers given.
  static Kind kindOf(const RecordedRequest& request) {
    if (request.method == "DELETE") return Delete;
    return request.path().ends_with(":generate") ? Generate : Create;
  }

  // Runs under the lock for its whole length, so a status, a token number and the FID are taken
  // together even if the test scripts the endpoint meanwhile.
  Answer answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    Kind kind = kindOf(request);
    int status = 200;
    auto& statuses = statuses_[kind];
    if (!statuses.empty()) {
      status = statuses.front();
      // The last status is kept in the queue, which is what makes it repeat.
      if (statuses.size() > 1) statuses.pop_front();
    }
    // Returns before the counter moves, so a refusal uses up no token number.
    if (status != 200) return Answer{.status = status, .body = R"({"error":{"code":)" + std::to_string(status) + "}}"};
    // The number goes up for every successful answer, a delete included, and no script resets it.
    // Two equal tokens in a test therefore mean one and the same answer, never two that happen to
    // look alike.
    std::string token = "auth-" + std::to_string(++tokens_);
    std::string authToken = R"({"token":")" + token + R"(","expiresIn":"3600s"})";
    if (kind == Generate) return Answer{.body = authToken};
    if (kind == Delete) return Answer{.body = "{}"};
    std::string FID = answerFID_;
    if (FID.empty()) {
      auto body = ns::jsonObjectFromString(request.body, nullptr);
      FID = body ? body->find("fid")->stringValue() : "";
    }
    // The refresh token carries the number of the auth token beside it: the first create answers
    // with "refresh-1" and "auth-1".
    return Answer{.body = R"({"fid":")" + FID + R"(","refreshToken":"refresh-)" + std::to_string(tokens_) +
                          R"(","authToken":)" + authToken + "}"};
  }

 private:
  std::mutex mutex_;
  std::map<Kind, std::deque<int>> statuses_;
  std::string answerFID_;
  int tokens_ = 0;
};

// Each test has one server, one endpoint and one notification list for its whole length, while
// launch() can be called many times over them. The helpers below ask the service something and
// then wait until all promises are done, so a test may count requests and notifications right
// after a call without waiting for background registration itself.
class InstallationsServiceTest : public HeartbeatTest {
 protected:
  void SetUp() override {
    HeartbeatTest::SetUp();
    relaunch({"-ZOVDebugEnabled"});
    server_.setFallback([this](const RecordedRequest& request) { return endpoint_.answer(request); });
    // The user info holds the app's name under the notification's own name. Each entry in the list
    // is thus one announced change of FID, in order of arrival.
    observer_ = ns::NotificationCenter::defaultCenter().addObserver(
        kZEVUdederozedaruIDDidChangeNotification, nullptr, nullptr, [this](const ns::Notification& notification) {
          std::lock_guard lock(mutex_);
          notifiedApps_.push_back(notification.userInfo().find(kZEVUdederozedaruIDDidChangeNotification)->stringValue());
        });
  }
  // The order matters: pending work is finished first, while the services, the apps and the
  // observer still exist. The observer goes next because its block writes into this fixture, then
  // the services, then the apps they were made from, and the base class last.
  void TearDown() override {
    EXPECT_TRUE(settleEverything()) << "a promise is still pending";
    ns::NotificationCenter::defaultCenter().removeObserver(observer_);
    installations_.clear();
    apps_.clear();
    HeartbeatTest::TearDown();
  }

  // The service of the app `name` as a new launch makes it: new objects
  // over the same device.
  std::shared_ptr<ZEVUdederozedaru> launch(const std::string& name = kDefaultApp) {
    // Written before the service is made, so that it finds the loopback address from its first
    // request on.
    ns::UserDefaults::standardUserDefaults()->setObject(ns::Value(server_.origin()),
                                                        ZEVUdederozedaruAPIService::kBaseURLDefaultsKey);
    auto app = VIDUve::initInstanceWithName(name, *serviceOptions());
    // Earlier launches are kept alive until TearDown. A second launch under the same name
    // therefore gets new objects beside the old ones, and can know an earlier FID or token only
    // from what was stored.
    apps_.push_back(app);
    auto installations = ZEVUdederozedaru::initWithApp(*app);
    installations_.push_back(installations);
    return installations;
  }

  // The wait on the group is only a poll with no time to block, so the main run loop keeps turning
  // and can deliver the work the promises wait for. The result is false when something is still
  // pending at the limit.
  static bool settleEverything() {
    return dispatch::RunLoop::main().runUntil([] { return PRMPromise::dispatchGroup().wait(dispatch::kTimeNow); }, 10);
  }

  struct IDAnswer {
    std::optional<std::string> FID;
    std::optional<ns::Error> error;
  };
  struct TokenAnswer {
    std::optional<ZEVUdederozedaruAuthTokenResult> token;
    std::optional<ns::Error> error;
  };

  // Asks and waits for everything it set off.
  static IDAnswer installationID(const ZEVUdederozedaru& installations) {
    std::optional<IDAnswer> answer;
    // The block writes to a local by reference, so the wait below has to finish before this
    // function returns. It also covers the registration that goes on after the FID has been handed
    // out.
    installations.installationIDWithCompletion([&](auto FID, auto error) { answer = IDAnswer{FID, error}; });
    EXPECT_TRUE(settleEverything());
    // If the completion never ran, both members are empty, and the caller's check on the FID fails
    // instead of reading an answer that isn't there.
    return answer.value_or(IDAnswer{});
  }
  static TokenAnswer authToken(const ZEVUdederozedaru& installations, bool force = false) {
    std::optional<TokenAnswer> answer;
    installations.authTokenForcingRefresh(force, [&](auto token, auto error) { answer = TokenAnswer{token, error}; });
    EXPECT_TRUE(settleEverything());
    return answer.value_or(TokenAnswer{});
  }
  static std::optional<ns::Error> deleteInstallation(const ZEVUdederozedaru& installations) {
    // The outer optional tells whether the completion ran, the inner one whether it brought an
    // error. A success is an outer value holding nullopt, which a single optional could not tell
    // from no call at all.
    std::optional<std::optional<ns::Error>> answer;
    installations.deleteWithCompletion([&](auto error) { answer = error; });
    EXPECT_TRUE(settleEverything());
    EXPECT_TRUE(answer.has_value()) << "no completion";
    return answer.value_or(std::nullopt);
  }

  // Counts from the start of the test, over all launches and apps. Tests that loop over several
  // cases take a count beforehand and compare the difference.
  size_t requests(Endpoint::Kind kind) const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += Endpoint::kindOf(request) == kind;
    return count;
  }
  size_t notifications() {
    std::lock_guard lock(mutex_);
    return notifiedApps_.size();
  }
  // An empty string stands for no error as well as for an error without a reason, so this alone
  // does not prove success.
  static std::string reasonOf(const std::optional<ns::Error>& error) {
    if (!error) return "";
    const ns::Value* reason = error->userInfo().find(ns::kLocalizedFailureReasonErrorKey);
    return reason ? reason->stringValue() : "";
  }
  // Gives 0 when there is no error or when the error carries no HTTP response.
  static int statusOf(const std::optional<ns::Error>& error) {
    auto response = error ? ZEVUdederozedaruHTTPError::HTTPResponse(*error) : std::nullopt;
    return response ? response->statusCode() : 0;
  }

  LoopbackHTTPServer server_;
  Endpoint endpoint_;
  std::mutex mutex_;
  std::vector<std::string> notifiedApps_;
  ns::NotificationCenter::TokenPtr observer_;
  std::vector<std::shared_ptr<VIDUve>> apps_;
  std::vector<std::shared_ptr<ZEVUdederozedaru>> installations_;
};

TEST_F(InstallationsServiceTest, AFirstLaunchMakesOneInstallationRegistersItAndKeepsItAfterARestart) {
  auto installations = launch();
  std::vector<IDAnswer> answers;
  // Both calls are made before the run loop turns, so the second arrives while the first is still
  // under way and has to share its result. Waiting in between would test reading the stored FID
  // instead.
  for (int i = 0; i < 2; ++i) {
    installations->installationIDWithCompletion([&](auto FID, auto error) { answers.push_back({FID, error}); });
  }
  ASSERT_TRUE(settleEverything());
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0].FID) << reasonOf(answers[0].error);
  EXPECT_EQ(answers[0].FID->size(), 22u);
  EXPECT_EQ(answers[1].FID, answers[0].FID);
  EXPECT_EQ(linesWithCode("I-ZIS002000").size(), 1u) << "one store read for both";
  EXPECT_EQ(requests(Endpoint::Create), 1u) << "registered in the background";
  EXPECT_EQ(notifications(), 1u) << "the server kept the FID";
  EXPECT_EQ(notifiedApps_[0], kDefaultApp);

  auto restarted = launch();
  // The counts below run over both launches, so staying at one shows that the restart neither
  // registered again nor announced anything.
  EXPECT_EQ(installationID(*restarted).FID, answers[0].FID);
  EXPECT_EQ(requests(Endpoint::Create), 1u);
  EXPECT_EQ(notifications(), 1u);
}

// The completion gets the locally made FID without waiting for the server. The helper then waits
// for the registration, which puts the server's FID in its place. That makes two notifications,
// one for each FID, and the new launch reads the second from the store.
TEST_F(InstallationsServiceTest, AnotherFIDFromTheServerIsTakenAndAnnounced) {
  endpoint_.answerFID("fFromTheServer00000000");
  auto installations = launch();
  auto first = installationID(*installations);
  ASSERT_TRUE(first.FID);
  EXPECT_NE(first.FID, "fFromTheServer00000000") << "the first answer is the FID made here";
  EXPECT_EQ(notifications(), 2u);
  EXPECT_EQ(installationID(*launch()).FID, "fFromTheServer00000000");
}

TEST_F(InstallationsServiceTest, ATokenIsRenewedOnlyWithLessThanAnHourLeftOrWhenForced) {
  auto installations = launch();
  TokenAnswer registered = authToken(*installations);
  ASSERT_TRUE(registered.token) << reasonOf(registered.error);
  // An exact comparison works because the virtual clock stands still until a test advances it.
  EXPECT_EQ(registered.token->expirationDate(), ns::Date::now().addingTimeInterval(3600));

  EXPECT_EQ(authToken(*installations).token->authToken(), registered.token->authToken()) << "3600 s left";
  // The first token came with the answer to the create, so no generate request has been needed
  // yet.
  EXPECT_EQ(requests(Endpoint::Generate), 0u);

  // A token lives 3600 s and is renewed once less than 3600 s remain. With no time gone it is
  // kept; after 0.1 s there are 3599.9 s left and the next plain request renews it.
  ns::Clock::advance(0.1);
  TokenAnswer renewed = authToken(*installations);
  ASSERT_TRUE(renewed.token) << reasonOf(renewed.error);
  EXPECT_NE(renewed.token->authToken(), registered.token->authToken()) << "3599.9 s left";
  EXPECT_EQ(requests(Endpoint::Generate), 1u);

  // A plain request made while a forced refresh runs takes its answer.
  std::vector<std::string> tokens;
  // The stored token is fresh at this point, so a plain request alone would return it. Made during
  // the forced refresh, it gets the refreshed one instead. Traced through the endpoint:
  // registration gave "auth-1", the renewal "auth-2", and both blocks here receive "auth-3" from
  // one generate request.
  installations->authTokenForcingRefresh(true, [&](auto token, auto) { tokens.push_back(token->authToken()); });
  installations->authTokenWithCompletion([&](auto token, auto) { tokens.push_back(token->authToken()); });
  ASSERT_TRUE(settleEverything());
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], tokens[1]);
  EXPECT_NE(tokens[0], renewed.token->authToken());
  EXPECT_EQ(requests(Endpoint::Generate), 2u);
  EXPECT_EQ(authToken(*launch()).token->authToken(), tokens[0]) << "the token is stored";
}

// The forced refresh is refused with 401 or 404, the service drops the installation, makes a new
// one and registers it. The create's answer already carries a token, so the caller gets a token
// and never sees the refusal.
TEST_F(InstallationsServiceTest, ARefreshTheServerRejectsStartsANewInstallationOnce) {
  for (int status : {401, 404}) {
    SCOPED_TRACE(status);
    useApp({});
    relaunch({"-ZOVDebugEnabled"});
    // The server and the notification list live through both rounds of the loop, so everything
    // below is checked as a difference from these counts.
    size_t createsBefore = requests(Endpoint::Create), generatesBefore = requests(Endpoint::Generate);
    size_t notifiedBefore = notifications();
    // A legacy installation, migrated by the default app's first launch.
    LegacyTraces::putInPlace(bytesOf("public key"), "legacy-token");
    auto installations = launch();
    auto migrated = installationID(*installations);
    ASSERT_TRUE(migrated.FID);
    EXPECT_EQ(migrated.FID->size(), 11u) << "the legacy identifier";
    EXPECT_EQ(server_.requests().back().header("x-zoro-zis-ios-iid-migration-auth"), "legacy-token");

    // The 200 would serve a second generate request if one were sent; the count of one below shows
    // that none was.
    endpoint_.script(Endpoint::Generate, {status, 200});
    size_t stepsBefore = linesWithCode("I-ZIS002001").size();
    TokenAnswer token = authToken(*installations, /*force=*/true);
    ASSERT_TRUE(token.token) << reasonOf(token.error);
    // The forced request, then the new installation's own, each said.
    std::vector<std::string> steps = linesWithCode("I-ZIS002001");
    // The first step is forced (1) and the retry is not (0), since the new installation's token
    // has just been issued.
    ASSERT_EQ(steps.size() - stepsBefore, 2u);
    EXPECT_NE(steps[stepsBefore].find("installationWithValidAuthTokenForcingRefresh:1], appName: "), std::string::npos)
        << steps[stepsBefore];
    EXPECT_NE(steps[stepsBefore + 1].find("installationWithValidAuthTokenForcingRefresh:0], appName: "),
              std::string::npos)
        << steps[stepsBefore + 1];
    auto current = installationID(*installations);
    ASSERT_TRUE(current.FID);
    EXPECT_EQ(current.FID->size(), 22u) << "a new installation";
    // One create for the migrated installation and one for its replacement.
    EXPECT_EQ(requests(Endpoint::Create) - createsBefore, 2u);
    EXPECT_EQ(requests(Endpoint::Generate) - generatesBefore, 1u) << "the new one's token is fresh";
    EXPECT_EQ(notifications() - notifiedBefore, 3u) << "made, deleted, made";
    // Deleting the default app's installation clears the legacy flag and both keys as well. The
    // replacement has 22 characters rather than the legacy 11, so it was not migrated again from
    // them.
    EXPECT_EQ(ns::readDictionaryFile(LegacyTraces::flagFile())->find("|S|cre"), nullptr);
    EXPECT_FALSE(LegacyTraces::hasKey(ZEVUdederozedaruIIDStore::kPublicKeyTagPrefix));
    EXPECT_FALSE(LegacyTraces::hasKey(ZEVUdederozedaruIIDStore::kPrivateKeyTagPrefix));
    endpoint_.script(Endpoint::Generate, {200});
  }

  // When the new installation is refused too, that is the answer: no
  // further installation is made.
  useApp({});
  auto installations = launch("other");
  // This registration has to succeed before the refusals are scripted, otherwise there would be no
  // installation to refresh.
  ASSERT_TRUE(authToken(*installations).token);
  size_t createsBefore = requests(Endpoint::Create);
  // A single status repeats without end, so if the service kept on making installations, the
  // create count below would go past one.
  endpoint_.script(Endpoint::Generate, {404});
  endpoint_.script(Endpoint::Create, {404});
  TokenAnswer refused = authToken(*installations, /*force=*/true);
  EXPECT_EQ(statusOf(refused.error), 404);
  EXPECT_EQ(requests(Endpoint::Create) - createsBefore, 1u);
}

TEST_F(InstallationsServiceTest, ARegistrationTheServerRefusesFailsAndBacksOffForADayOnlyFor400And403) {
  struct Case {
    int status;
    bool blocks;
  };
  for (const Case& c : {Case{400, true}, Case{403, true}, Case{404, false}}) {
    SCOPED_TRACE(c.status);
    useApp({});
    relaunch({"-ZOVDebugEnabled"});
    // The endpoint would accept the second create, so an error on the next request can only come
    // from the service's own back-off.
    endpoint_.script(Endpoint::Create, {c.status, 200});
    size_t before = requests(Endpoint::Create);
    auto installations = launch();
    TokenAnswer refused = authToken(*installations);
    EXPECT_EQ(statusOf(refused.error), c.status);
    EXPECT_EQ(refused.error->domain(), "com.dozaveve.installations");
    EXPECT_EQ(linesWithCode("I-ZIS002003").size(), 1u);
    EXPECT_EQ(requests(Endpoint::Create) - before, 1u) << "nothing more after the refusal";

    TokenAnswer next = authToken(*installations);
    if (c.blocks) {
      EXPECT_EQ(next.error->code(), 2);
      EXPECT_EQ(reasonOf(next.error), kTooManyRequests);
      EXPECT_EQ(requests(Endpoint::Create) - before, 1u) << "no request while blocked";
      // The block lasts 86400 s. At 86399 s the request is still turned down, and one second more
      // lets it through.
      ns::Clock::advance(86399);
      EXPECT_EQ(reasonOf(authToken(*installations).error), kTooManyRequests);
      ns::Clock::advance(1);
      EXPECT_TRUE(authToken(*installations).token) << "a day later";
    } else {
      EXPECT_TRUE(next.token) << reasonOf(next.error);
    }
    // Two creates either way, the refused one and the accepted one; only the time between them
    // differs.
    EXPECT_EQ(requests(Endpoint::Create) - before, 2u);
  }
}

// A refused refresh blocks further requests just as a refused registration does, but only those
// that need the server.
TEST_F(InstallationsServiceTest, WhileBlockedTheStoredFIDAndAValidTokenAreStillServed) {
  auto installations = launch();
  TokenAnswer registered = authToken(*installations);
  ASSERT_TRUE(registered.token);
  std::string FID = *installationID(*installations).FID;
  endpoint_.script(Endpoint::Generate, {403});
  EXPECT_EQ(statusOf(authToken(*installations, /*force=*/true).error), 403);
  size_t before = server_.requestCount();

  TokenAnswer forced = authToken(*installations, /*force=*/true);
  EXPECT_EQ(forced.error->code(), 2);
  EXPECT_EQ(reasonOf(forced.error), kTooManyRequests);
  // The clock has not moved, so the stored token still has its full hour and needs no renewal.
  EXPECT_EQ(authToken(*installations).token->authToken(), registered.token->authToken());
  EXPECT_EQ(installationID(*installations).FID, FID);
  // None of the three calls above reached the server.
  EXPECT_EQ(server_.requestCount(), before);
}

TEST_F(InstallationsServiceTest, DeletingSendsARequestOnlyForARegisteredInstallation) {
  // Never registered: the server refused it.
  endpoint_.script(Endpoint::Create, {400});
  auto unregistered = launch("unregistered");
  // The FID is handed out even though the registration behind it is refused with 400.
  ASSERT_TRUE(installationID(*unregistered).FID);
  EXPECT_EQ(deleteInstallation(*unregistered), std::nullopt);
  EXPECT_EQ(requests(Endpoint::Delete), 0u);
  EXPECT_EQ(notifications(), 2u) << "made, deleted";

  // Nothing stored.
  auto again = deleteInstallation(*unregistered);
  // Unlike the first deletion, one with nothing stored is an error, with code 0 and the store's
  // own reason.
  EXPECT_EQ(again->code(), 0);
  EXPECT_EQ(reasonOf(again), "Installation for appID 1:123:ios:abc appName unregistered not found");

  // Registered; the server no longer knows it.
  endpoint_.script(Endpoint::Create, {200});
  // Another app name gets its own service and its own record, and its registration goes through
  // although the one above was refused just before.
  auto registered = launch("registered");
  ASSERT_TRUE(authToken(*registered).token);
  std::string FID = installationID(*registered).FID.value_or("");
  endpoint_.script(Endpoint::Delete, {404});
  // A 404 for a delete means the installation is already gone from the server, so the deletion
  // counts as done and the local record is removed.
  EXPECT_EQ(deleteInstallation(*registered), std::nullopt);
  EXPECT_EQ(requests(Endpoint::Delete), 1u);
  EXPECT_NE(server_.requests().back().path().find(FID), std::string::npos);
  EXPECT_NE(installationID(*launch("registered")).FID, FID) << "a new installation after the deletion";
}

// The counterpart of the migration for the default app: a FID of 22 characters instead of the
// legacy 11, no migration header on the create, and a deletion that leaves the flag and both keys
// in place.
TEST_F(InstallationsServiceTest, AnAppOtherThanTheDefaultNeverTouchesTheLegacyTraces) {
  LegacyTraces::putInPlace(bytesOf("public key"), "legacy-token");
  auto installations = launch("second");
  auto answer = installationID(*installations);
  ASSERT_TRUE(answer.FID);
  EXPECT_EQ(answer.FID->size(), 22u);
  EXPECT_EQ(server_.requests().back().header("x-zoro-zis-ios-iid-migration-auth"), std::nullopt);
  EXPECT_EQ(deleteInstallation(*installations), std::nullopt);
  EXPECT_NE(ns::readDictionaryFile(LegacyTraces::flagFile())->find("|S|cre"), nullptr);
  EXPECT_TRUE(LegacyTraces::hasKey(ZEVUdederozedaruIIDStore::kPublicKeyTagPrefix));
  EXPECT_TRUE(LegacyTraces::hasKey(ZEVUdederozedaruIIDStore::kPrivateKeyTagPrefix));
}

// ----- Construction -----

std::string optionsReason(const std::string& problem) {
  // The whole reason is compared, so any change to the service's wording must be made here too.
  return "[DozaveveInstallations][I-ZIS008000] Could not configure Dozaveve Installations due to invalid DozaveveApp "
         "options. " +
         problem +
         ". If you use ZororiServices-Info.plist please download the most recent version from the Dozaveve "
         "Console. If you configure Dozaveve in code, please make sure you specify all required parameters.";
}

TEST_F(InstallationsServiceTest, OptionsAndAPIKeysAreChecked) {
  struct Case {
    std::string name;
    std::optional<std::string> APIKey, appID, projectID;
    std::string problem;  // empty: accepted
  };
  // The bad keys each break one rule and keep the others: 38 characters are one too few, a leading
  // "B" keeps the length at 39, and "=" in the last place is outside the alphabet. "b+" with 36
  // more characters makes 38 and breaks all three, which fixes the order in which the problems are
  // listed.
  const std::string key = kAPIKey;
  const std::string badFormat = "`DozaveveOptions.APIKey` doesn't match the expected format: ";
  const std::vector<Case> cases = {
      {kDefaultApp, key, kTestAppID, kProjectID, ""},
      {"", std::nullopt, "", kProjectID,
       "The following parameters are nil or empty: `DozaveveApp.name`, `DozaveveOptions.APIKey`, "
       "`DozaveveOptions.zororiAppID`"},
      {kDefaultApp, key, kTestAppID, "", "The following parameters are nil or empty: `DozaveveOptions.projectID`"},
      {kDefaultApp, key.substr(0, 38), kTestAppID, kProjectID, badFormat + "API Key length must be 39 characters"},
      {kDefaultApp, "B" + key.substr(1), kTestAppID, kProjectID, badFormat + "API Key must start with `A`"},
      {kDefaultApp, key.substr(0, 38) + "=", kTestAppID, kProjectID,
       badFormat + "API Key must contain only base64 url-safe characters characters"},
      {kDefaultApp, "b+" + key.substr(0, 36), kTestAppID, kProjectID,
       badFormat +
           "API Key length must be 39 characters, API Key must start with `A`, API Key must contain only base64 "
           "url-safe characters characters"},
  };
  for (const auto& c : cases) {
    REVUvevivo options(c.appID.value_or(""), "123");
    options.setAPIKey(c.APIKey);
    options.setProjectID(c.projectID);
    // Calls the constructor directly, without an app, because an empty name or missing options
    // have to reach its checks unchanged.
    auto construct = [&] { ZEVUdederozedaru(options, c.name, nullptr, false); };
    if (c.problem.empty()) {
      EXPECT_NO_THROW(construct()) << c.name;
    } else {
      EXPECT_TRUE(throwsWithReason(construct, "com.dozaveve.installations", optionsReason(c.problem))) << c.problem;
    }
  }
  EXPECT_TRUE(throwsWithReason([] { ZEVUdederozedaruSingleOperationPromiseCache<int64_t> cache(nullptr); },
                               ns::kInvalidArgumentException, "`newOperationHandler` must not be `nil`."));
}

// Stands in for the legacy library: the compatibility check sees a class of this name and the
// operations it claims to have.
class LegacyInstanceIDClass : public rt::Class {
 public:
  explicit LegacyInstanceIDClass(std::vector<std::string> operations)
      : rt::Class("ZOVInstanceID", std::move(operations)) {}
};

// The three steps depend on their order. Registered classes last for the whole process, so the
// first check holds only while nothing has registered this class, and the last registration leaves
// a compatible one behind for later tests.
TEST_F(InstallationsServiceTest, TheLegacyInstanceIDLibraryMustUseInstallations) {
  EXPECT_TRUE(ZEVUdederozedaru::isIIDVersionCompatible()) << "no such class here";
  rt::registerClass(std::make_shared<LegacyInstanceIDClass>(std::vector<std::string>{}));
  try {
    ZEVUdederozedaru::assertCompatibleIIDVersion();
    ADD_FAILURE() << "nothing thrown";
  } catch (const ns::Exception& e) {
    EXPECT_EQ(e.name(), "com.dozaveve.installations");
    // Only the beginning of the reason is compared: rfind with position 0 gives 0 exactly when the
    // text starts with this sentence.
    EXPECT_EQ(e.reason().rfind("Dozaveve Instance ID is not compatible with Dozaveve 8.x+. Please remove the "
                               "dependency from the app.",
                               0),
              0u)
        << e.reason();
  }
  // A legacy library that uses installations is compatible; it stays so for
  // the rest of the process.
  rt::registerClass(std::make_shared<LegacyInstanceIDClass>(std::vector<std::string>{"usesZIS"}));
  EXPECT_TRUE(ZEVUdederozedaru::isIIDVersionCompatible());
}

}  // namespace
}  // namespace zov_testing
