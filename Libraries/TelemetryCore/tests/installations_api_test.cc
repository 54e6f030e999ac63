// The installations REST requests against a loopback server: what goes on
// the wire (bodies read back by Python's json), the statuses, the repeat of
// a 500 on the virtual clock, heartbeats, and what the debug lines show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Libraries/TelemetryCore/ZEVUdederozedaruAPIService.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Libraries/TelemetryCore/tests/HeartbeatTestSupport.h"
#include "Libraries/TelemetryCore/tests/InstallationsTestSupport.h"
#include "Libraries/TelemetryFoundation/PRMPromise.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLError.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace zov_testing {
namespace {

using net::testing::Answer;
using net::testing::LoopbackHTTPServer;
using net::testing::RecordedRequest;

constexpr const char* kAPIKey = "api-key-SECRET";
constexpr const char* kProjectID = "project-1";
constexpr const char* kFID = "dYWz3cN8Sx2ltwHP5dEbAb";
// The record holds this token while a create answer brings the new one, so a test can tell a
// replaced token from a kept one.
constexpr const char* kRefreshToken = "refresh-SECRET";
constexpr const char* kNewRefreshToken = "new-refresh-SECRET";
constexpr const char* kAuthToken = "auth-SECRET";
constexpr const char* kLegacyToken = "legacy-iid-token";

const std::string kInstallationsPath = std::string("/v1/projects/") + kProjectID + "/installations/";
const std::string kGeneratePath = kInstallationsPath + kFID + "/authTokens:generate";
// The trailing slash belongs to the path a delete uses; the create path ends in one too, the
// generate path does not.
const std::string kDeletePath = kInstallationsPath + kFID + "/";

// A create answer nests the token and its lifetime under `authToken`, while a generate answer has
// both at the top level. The lifetimes differ, 3600 and 60 seconds, so an expiry date shows which
// answer it came from.
const std::string kCreateAnswer = std::string(R"({"fid":")") + kFID + R"(","refreshToken":")" + kNewRefreshToken +
                                  R"(","authToken":{"token":")" + kAuthToken + R"(","expiresIn":"3600s"}})";
const std::string kGenerateAnswer = std::string(R"({"token":")") + kAuthToken + R"(","expiresIn":"60s"})";

using Item = ZEVUdederozedaruItem;

Item unregisteredItem() {
  Item item("1:123:ios:abc", "__VIDUVE_DEFAULT");
  // The ID is set before registration because a record without one is refused before any request
  // is made.
  item.setDozaveveInstallationID(kFID);
  item.setRegistrationStatus(ZEVUdederozedaruRegistrationStatusUnregistered);
  return item;
}

Item registeredItem() {
  Item item = unregisteredItem();
  item.setRefreshToken(kRefreshToken);
  ZEVUdederozedaruStoredAuthToken token;
  token.status = 1;
  token.token = "old-auth-SECRET";
  // The reference date lies far before the test's clock, so a refreshed expiry cannot be mistaken
  // for the old one.
  token.expirationDate = ns::Date(0);
  item.setAuthToken(token);
  item.setRegistrationStatus(ZEVUdederozedaruRegistrationStatusRegistered);
  return item;
}

// Python's json reads the body and writes it back with sorted keys.
std::string pythonJSON(const std::string& body) {
  ns::testing::TempDir dir;
  // Passing the body through a file spares it from shell quoting, which quotes inside the JSON
  // would otherwise upset.
  ns::testing::writeText(dir.file("body.json"), body);
  int status = -1;
  std::string out = ns::testing::runCommand(
      "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))' '" +
          dir.file("body.json") + "' 2>&1",
      &status);
  // Standard error is merged into the output, so a body that is not JSON fails here with Python's
  // own message.
  EXPECT_EQ(status, 0) << out;
  // Python's `print` ends with a newline that is not part of the JSON.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Runs the real service against a local HTTP server, with default answers for the three endpoints
// that a test may replace by routing the same path again. The main run loop moves only when a
// helper pumps it, so a promise has to be settled before its value or error is read.
class InstallationsAPITest : public HeartbeatTest {
 protected:
  void SetUp() override {
    HeartbeatTest::SetUp();
    relaunch({"-ZOVDebugEnabled"});  // the debug lines are read back below
    // Made on the test's device, so that it stores there.
    heartbeats_ = std::make_shared<ZOVHeartbeatLogger>(kTestAppID, [] { return std::string("agent/1"); });
    server_.route(kInstallationsPath, Answer{.body = kCreateAnswer});
    server_.route(kGeneratePath, Answer{.body = kGenerateAnswer});
    server_.route(kDeletePath, Answer{.body = "{}"});
  }
  void TearDown() override {
    // The group is polled without blocking, because the main loop has to keep turning for pending
    // promise callbacks to run. This comes before the base teardown so that work still in flight
    // finishes while the fixture is intact.
    bool idle = dispatch::RunLoop::main().runUntil(
        [] { return PRMPromise::dispatchGroup().wait(dispatch::kTimeNow); }, 5);
    EXPECT_TRUE(idle) << "a promise is still pending";
    HeartbeatTest::TearDown();
  }

  // A service whose base URL setting names `origin` (the loopback server's by default).
  std::unique_ptr<ZEVUdederozedaruAPIService> makeService(const std::string& origin = {}) {
    // The setting is stored before the service is built, and it stays until the next call of this
    // helper replaces it.
    ns::UserDefaults::standardUserDefaults()->setObject(ns::Value(origin.empty() ? server_.origin() : origin),
                                                        ZEVUdederozedaruAPIService::kBaseURLDefaultsKey);
    return std::make_unique<ZEVUdederozedaruAPIService>(kAPIKey, kProjectID, heartbeats_);
  }

  template <class T>
  static bool settle(const Promises::Promise<T>& promise) {
    // A false result means the promise was still pending when the limit ran out, which is why
    // callers assert on it.
    return dispatch::RunLoop::main().runUntil([&] { return !promise.objCPromise()->isPending(); }, 10);
  }

  // Pumps until the service has seen `count` unexpected answers in all, then
  // lets it schedule its pause.
  static void runUntilUnexpectedAnswers(size_t count) {
    // The count covers every such line since the launch, not since the last call, so a test that
    // expects a second failure passes 2. A failed assertion returns only from this helper; the
    // calling test goes on.
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return linesWithCode("I-ZIS001004").size() >= count; }, 10));
    // Draining until nothing is left lets the pause be scheduled before the clock moves. If the
    // clock moved first, the pause would start from the later time and the repeat would not be due
    // when the test expects it.
    while (dispatch::RunLoop::main().drain() > 0) {
    }
  }
  // Moving the clock only makes timers due; draining the loop afterwards is what runs them.
  static void advance(double seconds) {
    ns::Clock::advance(seconds);
    while (dispatch::RunLoop::main().drain() > 0) {
    }
  }

  LoopbackHTTPServer server_;
  // Shared by every service a test makes, so a heartbeat taken by one request is gone for all
  // later ones.
  std::shared_ptr<ZOVHeartbeatLogger> heartbeats_;
};

TEST_F(InstallationsAPITest, TheThreeRequestsAsTheEndpointReadsThem) {
  enum class Call { Create, CreateMigrated, Generate, Delete };
  struct Case {
    const char* what;
    Call call;
    const char* method;
    std::string path;
    std::string body;  // as Python writes it back
    // An empty optional demands that the header be absent, not merely empty.
    std::optional<std::string> authorization;
    std::optional<std::string> migrationAuth;
  };
  // Keys are sorted and separators spaced as Python prints them, so the comparison does not depend
  // on the order in which the service writes its fields.
  const std::string createBody = std::string(R"({"appId": "1:123:ios:abc", "authVersion": "ZIS_v2", "fid": ")") +
                                 kFID + R"(", "sdkVersion": "i:10.16.0"})";
  const std::vector<Case> cases = {
      {"create", Call::Create, "POST", kInstallationsPath, createBody, std::nullopt, std::nullopt},
      {"create migrated", Call::CreateMigrated, "POST", kInstallationsPath, createBody, std::nullopt, kLegacyToken},
      {"generate", Call::Generate, "POST", kGeneratePath, R"({"installation": {"sdkVersion": "i:10.16.0"}})",
       std::string("ZIS_v2 ") + kRefreshToken, std::nullopt},
      {"delete", Call::Delete, "DELETE", kDeletePath, "{}", std::string("ZIS_v2 ") + kRefreshToken, std::nullopt},
  };
  auto service = makeService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = server_.requestCount();
    // The legacy token changes only a header; the body expected for a migrated record is the same
    // as for a plain one.
    Item migrated = unregisteredItem();
    migrated.setIIDDefaultToken(kLegacyToken);
    auto promise = c.call == Call::Create           ? service->registerInstallation(unregisteredItem())
                   : c.call == Call::CreateMigrated ? service->registerInstallation(migrated)
                   : c.call == Call::Generate       ? service->refreshAuthTokenForInstallation(registeredItem())
                                                    : service->deleteInstallation(registeredItem());
    ASSERT_TRUE(settle(promise));
    ASSERT_TRUE(promise.value().has_value()) << promise.description();
    // Exactly one more request proves that `back()` below is the one this row caused.
    ASSERT_EQ(server_.requestCount(), before + 1);
    const RecordedRequest request = server_.requests().back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path(), c.path);
    EXPECT_EQ(request.header("X-Zoro-Api-Key"), kAPIKey);
    EXPECT_EQ(request.header("X-Ios-Bundle-Identifier"), kTestBundleIdentifier);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), c.authorization);
    EXPECT_EQ(request.header("x-zoro-zis-ios-iid-migration-auth"), c.migrationAuth);
    EXPECT_EQ(request.header("X-dozaveve-client"), std::nullopt) << "no heartbeat was stored";
    EXPECT_EQ(pythonJSON(request.body), c.body);
  }
}

TEST_F(InstallationsAPITest, TheAnswersBecomeRecords) {
  auto service = makeService();
  // The virtual clock stands still during the requests, so expiry dates can be compared exactly:
  // now plus 3600 seconds, and further down now plus 60.
  const ns::Date now = ns::Date::now();

  Item migrated = unregisteredItem();
  migrated.setIIDDefaultToken(kLegacyToken);
  auto registered = service->registerInstallation(migrated);
  ASSERT_TRUE(settle(registered));
  ASSERT_TRUE(registered.value()) << registered.description();
  EXPECT_EQ(registered.value()->registrationStatus(), ZEVUdederozedaruRegistrationStatusRegistered);
  EXPECT_EQ(registered.value()->refreshToken(), kNewRefreshToken);
  EXPECT_EQ(registered.value()->authToken()->token, kAuthToken);
  EXPECT_EQ(registered.value()->authToken()->expirationDate, now.addingTimeInterval(3600));
  EXPECT_EQ(registered.value()->IIDDefaultToken(), std::nullopt) << "the legacy token is not carried over";

  auto refreshed = service->refreshAuthTokenForInstallation(registeredItem());
  ASSERT_TRUE(settle(refreshed));
  ASSERT_TRUE(refreshed.value()) << refreshed.description();
  // Starting from a full registered record makes the comparison cover the ID, refresh token and
  // status too, not just the new token.
  Item expected = registeredItem();
  ZEVUdederozedaruStoredAuthToken token;
  token.status = 1;
  token.token = kAuthToken;
  token.expirationDate = now.addingTimeInterval(60);
  expected.setAuthToken(token);
  EXPECT_EQ(*refreshed.value(), expected) << "only the auth token changes";

  auto deleted = service->deleteInstallation(registeredItem());
  ASSERT_TRUE(settle(deleted));
  // A delete resolves with the record it was given; changing its status is left to the caller.
  EXPECT_EQ(deleted.value(), registeredItem());

  Item invalid = unregisteredItem();
  // Clearing the ID is enough to make the record invalid.
  invalid.setDozaveveInstallationID(std::nullopt);
  size_t before = server_.requestCount();
  auto refused = service->registerInstallation(invalid);
  ASSERT_TRUE(settle(refused));
  ASSERT_TRUE(refused.error());
  EXPECT_EQ(refused.error()->nsError().userInfo().find(ns::kLocalizedFailureReasonErrorKey)->stringValue(),
            "ZEVUdederozedaruItem validation errors: `dozaveveInstallationID` must not be empty");
  EXPECT_EQ(server_.requestCount(), before) << "an invalid record is refused before any request";
}

TEST_F(InstallationsAPITest, ARequestTakesTheStoredHeartbeatsWhateverItsOutcome) {
  auto service = makeService();
  // The index counts requests in the order the server received them, starting at 0 for the refused
  // delete.
  auto heartbeatSent = [this](size_t index) { return server_.requests().at(index).header("X-dozaveve-client"); };
  heartbeats_->log();
  ASSERT_FALSE(storedBundle()->buffer.elements().empty());

  // The refusal shows that the heartbeats leave storage when the request is made, not when it
  // succeeds.
  server_.route(kDeletePath, Answer{.status = 403});
  auto refused = service->deleteInstallation(registeredItem());
  ASSERT_TRUE(settle(refused));
  ASSERT_TRUE(refused.error());
  EXPECT_TRUE(heartbeatSent(0).has_value());
  EXPECT_TRUE(heartbeats_->flushHeartbeatsIntoPayload().isEmpty()) << "a refused request took them too";

  auto next = service->registerInstallation(unregisteredItem());
  ASSERT_TRUE(settle(next));
  EXPECT_FALSE(heartbeatSent(1).has_value()) << "nothing stored, no header";

  // A new GMT day is needed here, since a log on 1 November would add nothing after the flush.
  moveClockTo("2021-11-02T08:00:00Z");
  heartbeats_->log();
  auto nextDay = service->refreshAuthTokenForInstallation(registeredItem());
  ASSERT_TRUE(settle(nextDay));
  EXPECT_TRUE(heartbeatSent(2).has_value()) << "the new day's heartbeat";
  EXPECT_TRUE(heartbeats_->flushHeartbeatsIntoPayload().isEmpty());
}

TEST_F(InstallationsAPITest, StatusesOutside200To299AndTransportFailuresReject) {
  struct Case {
    int status;
    bool succeeds;
  };
  // 199 and 300 sit just outside the accepted range, 200 and 299 are its ends. 503 shows that a
  // server error other than 500 is final at once.
  const std::vector<Case> cases = {{199, false}, {200, true}, {299, true}, {300, false}, {503, false}};
  auto service = makeService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server_.route(kDeletePath, Answer{.status = c.status, .body = "{}"});
    size_t before = server_.requestCount();
    auto promise = service->deleteInstallation(registeredItem());
    ASSERT_TRUE(settle(promise));
    EXPECT_EQ(server_.requestCount(), before + 1) << "no status but 500 is repeated";
    EXPECT_EQ(promise.value().has_value(), c.succeeds);
    if (!c.succeeds) {
      ns::Error error = promise.error()->nsError();
      EXPECT_EQ(error.domain(), kZEVUdederozedaruErrorDomain);
      EXPECT_EQ(error.code(), 0);
      EXPECT_TRUE(ZEVUdederozedaruErrorUtil::isAPIError(error, c.status));
      if (c.status >= 200) {  // a 1xx answer has no body
        // The error keeps the answer's raw body, here the two bytes of `{}`.
        EXPECT_EQ(ZEVUdederozedaruHTTPError::data(error), ns::Data({'{', '}'}));
      }
    }
  }

  // Taking the origin of a server that has already closed gives a port where nothing listens, so
  // the connection itself fails.
  std::string origin;
  {
    LoopbackHTTPServer gone;  // its port closes with it
    origin = gone.origin();
  }
  // The service is a temporary that is destroyed at the end of this statement, so the promise has
  // to settle without it.
  auto unreachable = makeService(origin)->deleteInstallation(registeredItem());
  ASSERT_TRUE(settle(unreachable));
  ASSERT_TRUE(unreachable.error());
  EXPECT_EQ(unreachable.error()->nsError().domain(), net::kURLErrorDomain) << "the session's error as it came";
  EXPECT_EQ(unreachable.error()->nsError().code(), net::kURLErrorCannotConnectToHost);
}

TEST_F(InstallationsAPITest, ARegistrationRedirectedAwayOrAnsweredPastItsBoundFailsAndALaterOneRegisters) {
  struct Case {
    const char* what;
    Answer answer;
    int64_t code;
  };
  // The two oversized answers reach the bound in different ways. The first declares 2^30 =
  // 1073741824 bytes and then stalls, so it has to fail on the declared length alone; the second
  // declares no length, so the bytes have to be counted as they arrive.
  const Case cases[] = {
      {"303", Answer::redirect(303, "/elsewhere"), net::kURLErrorBadServerResponse},
      {"a declared gigabyte",
       {.headers = {{"Content-Length", std::to_string(int64_t{1} << 30)}}, .cut = Answer::Cut::Stall},
       net::kURLErrorDataLengthExceedsMaximum},
      {"an endless chunked answer", {.body = std::string(4096, '{'), .chunked = true, .endless = true},
       net::kURLErrorDataLengthExceedsMaximum},
  };
  // The redirect target holds a valid create answer, so a client that followed the redirect would
  // register and the row would fail.
  server_.route("/elsewhere", Answer{.body = kCreateAnswer});
  auto service = makeService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.route(kInstallationsPath, c.answer);
    auto refused = service->registerInstallation(unregisteredItem());
    ASSERT_TRUE(settle(refused));
    ASSERT_TRUE(refused.error());
    EXPECT_EQ(refused.error()->nsError().domain(), net::kURLErrorDomain);
    EXPECT_EQ(refused.error()->nsError().code(), c.code);
  }
  for (const auto& request : server_.requests()) EXPECT_NE(request.path(), "/elsewhere");

  server_.route(kInstallationsPath, Answer{.body = kCreateAnswer});
  auto registered = service->registerInstallation(unregisteredItem());
  ASSERT_TRUE(settle(registered));
  ASSERT_TRUE(registered.value()) << registered.description();
  EXPECT_EQ(registered.value()->refreshToken(), kNewRefreshToken);
  // A followed 303 would turn the request into a GET; the later registration has to go out as a
  // POST.
  EXPECT_EQ(server_.requests().back().method, "POST");
}

TEST_F(InstallationsAPITest, A500IsRepeatedOnceAfterOneSecond) {
  auto service = makeService();
  // The answers are served in turn: the first request gets the 500, its repeat gets the token.
  server_.route(kGeneratePath, std::vector<Answer>{{.status = 500}, {.body = kGenerateAnswer}});
  auto recovered = service->refreshAuthTokenForInstallation(registeredItem());
  runUntilUnexpectedAnswers(1);
  // 0.999 seconds leave the pause one millisecond short. The brief wait that follows gives a
  // repeat sent too early time to reach the server, and the next 0.001 seconds complete the pause.
  advance(0.999);
  EXPECT_FALSE(dispatch::RunLoop::main().runUntil([&] { return server_.requestCount() > 1; }, 0.1))
      << "repeated before the pause was over";
  advance(0.001);
  ASSERT_TRUE(settle(recovered));
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_TRUE(recovered.value().has_value()) << recovered.description();

  // Different bodies reveal which of the two failures the final error carries.
  server_.route(kGeneratePath, std::vector<Answer>{{.status = 500, .body = "first"}, {.status = 500, .body = "second"}});
  auto failed = service->refreshAuthTokenForInstallation(registeredItem());
  // The 500 from the first half of the test has already been counted, so this one is the second.
  runUntilUnexpectedAnswers(2);
  advance(1.0);
  ASSERT_TRUE(settle(failed));
  // Two requests from the recovered call and two from the failed one; a third attempt would make
  // it 5.
  EXPECT_EQ(server_.requestCount(), 4u) << "a second 500 is final";
  ASSERT_TRUE(failed.error());
  EXPECT_EQ(ZEVUdederozedaruHTTPError::data(failed.error()->nsError()), ns::Data({'s', 'e', 'c', 'o', 'n', 'd'}));
}

// The create answer of the endpoint, with the values given (as JSON text).
std::string createAnswer(const std::string& FID, const std::string& refreshToken, const std::string& authToken) {
  // The values are pasted in without escaping, so a caller can pass JSON escapes and have the
  // service's parser decode them.
  return R"({"fid":")" + FID + R"(","refreshToken":")" + refreshToken + R"(","authToken":{"token":")" + authToken +
         R"(","expiresIn":"3600s"}})";
}

TEST_F(InstallationsAPITest, TokensOfAnAnswerCannotAddHeaderLinesToLaterRequests) {
  auto service = makeService();
  // A raw string keeps the backslashes, so the answer carries the escapes as text and they become
  // a real carriage return and line feed only when its JSON is parsed.
  const std::string injected = R"(\r\nX-Injected: yes)";  // as the answer's JSON writes it
  struct Answered {
    const char* what;
    std::string path;
    std::string body;
    // The field as the error names it: nested under `authToken` even for the generate answer,
    // whose JSON has `token` at the top level.
    const char* field;
  };
  const std::vector<Answered> answers = {
      {"refresh token", kInstallationsPath, createAnswer(kFID, "r" + injected, kAuthToken), "refreshToken"},
      {"auth token", kInstallationsPath, createAnswer(kFID, kRefreshToken, "a" + injected), "authToken.token"},
      {"generated token", kGeneratePath, R"({"token":"t\u0000","expiresIn":"60s"})", "authToken.token"},
  };
  // The third row ends its token in a NUL, so the check has to cover control characters other than
  // line breaks.
  for (const auto& c : answers) {
    SCOPED_TRACE(c.what);
    server_.route(c.path, Answer{.body = c.body});
    auto promise = c.path == kGeneratePath ? service->refreshAuthTokenForInstallation(registeredItem())
                                           : service->registerInstallation(unregisteredItem());
    ASSERT_TRUE(settle(promise));
    ASSERT_TRUE(promise.error()) << "kept: " << promise.description();
    EXPECT_EQ(promise.error()->nsError().domain(), kZEVUdederozedaruErrorDomain);
    EXPECT_EQ(promise.error()->nsError().code(), 0);
    EXPECT_EQ(rejectionReason(promise), std::string("A response field with name ") + c.field +
                                            " holds a control character");
  }

  // A record that holds such a value anyway (stored by an earlier build, or
  // a legacy token) sends nothing.
  Item stored = registeredItem();
  // These are ordinary string literals, so the record holds real line breaks without any JSON
  // parsing in between.
  stored.setRefreshToken("r\r\nX-Injected: yes");
  Item migrated = unregisteredItem();
  migrated.setIIDDefaultToken("legacy\nX-Injected: yes");
  struct Sent {
    const char* what;
    Promises::Promise<Item> promise;
    const char* header;
  };
  // Read before the table is built, because filling the table already starts the three calls.
  size_t before = server_.requestCount();
  const std::vector<Sent> requests = {
      {"generate", service->refreshAuthTokenForInstallation(stored), "Authorization"},
      {"delete", service->deleteInstallation(stored), "Authorization"},
      {"create", service->registerInstallation(migrated), "x-zoro-zis-ios-iid-migration-auth"},
  };
  for (const auto& c : requests) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(settle(c.promise));
    ASSERT_TRUE(c.promise.error()) << c.promise.description();
    EXPECT_EQ(c.promise.error()->nsError().domain(), kZEVUdederozedaruErrorDomain);
    EXPECT_EQ(rejectionReason(c.promise),
              std::string("The value for the header ") + c.header + " holds a control character");
  }
  // An unchanged count after all three promises have settled shows that each value was refused
  // before anything was sent.
  EXPECT_EQ(server_.requestCount(), before);
  for (const auto& request : server_.requests()) EXPECT_FALSE(request.header("X-Injected")) << request.target;
}

TEST_F(InstallationsAPITest, AFIDTheServerChoseStaysOneSegmentOfLaterPaths) {
  // Each ID would alter a path if pasted in as it is: `/` adds a segment, `?` and `#` end the
  // path, and `..` steps up a level. An existing percent sign is escaped as well, so `%2F` becomes
  // `%252F` and decodes back to the same ID. The last row has only characters that need no
  // escaping.
  struct Case {
    std::string FID;
    std::string segment;  // as the later requests' paths carry it
  };
  const std::vector<Case> cases = {
      {"a/b?c#d", "a%2Fb%3Fc%23d"}, {"..", "%2E%2E"}, {"%2F", "%252F"}, {"dYWz-3_cN8~", "dYWz-3_cN8~"}};
  // The later paths differ with each ID, so a fallback answers them by method instead of a route
  // for each path.
  server_.setFallback([](const RecordedRequest& request) {
    return request.method == "DELETE" ? Answer{.body = "{}"} : Answer{.body = kGenerateAnswer};
  });
  auto service = makeService();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FID);
    server_.route(kInstallationsPath, Answer{.body = createAnswer(c.FID, kRefreshToken, kAuthToken)});
    auto registered = service->registerInstallation(unregisteredItem());
    ASSERT_TRUE(settle(registered));
    ASSERT_TRUE(registered.value()) << registered.description();
    EXPECT_EQ(registered.value()->dozaveveInstallationID(), c.FID) << "the server's FID is kept as it is";

    // The call uses the record built from the answer, so its path carries the server's ID and not
    // the one the client proposed.
    auto refreshed = service->refreshAuthTokenForInstallation(*registered.value());
    ASSERT_TRUE(settle(refreshed));
    EXPECT_TRUE(refreshed.value()) << refreshed.description();
    // Comparing the whole target also catches a `?` that was left unescaped and started a query.
    EXPECT_EQ(server_.requests().back().target, kInstallationsPath + c.segment + "/authTokens:generate");
    auto deleted = service->deleteInstallation(*registered.value());
    ASSERT_TRUE(settle(deleted));
    EXPECT_TRUE(deleted.value()) << deleted.description();
    EXPECT_EQ(server_.requests().back().target, kInstallationsPath + c.segment + "/");
  }
}

TEST_F(InstallationsAPITest, DebugLinesHoldNoSecret) {
  auto service = makeService();
  // A migrated record brings the legacy token into a request header, so that value is covered too.
  Item migrated = unregisteredItem();
  migrated.setIIDDefaultToken(kLegacyToken);
  auto registered = service->registerInstallation(migrated);
  ASSERT_TRUE(settle(registered));
  auto refreshed = service->refreshAuthTokenForInstallation(registeredItem());
  ASSERT_TRUE(settle(refreshed));
  // An error answer that echoes what it was sent, as text.
  server_.route(kDeletePath, Answer{.status = 403, .body = std::string("forbidden: ") + kAPIKey + " " +
                                                             kRefreshToken + " " + kLegacyToken});
  auto deleted = service->deleteInstallation(registeredItem());
  ASSERT_TRUE(settle(deleted));

  std::vector<std::string> lines;
  // In order: the lines for requests sent, for answers received, and for answers with an
  // unexpected status.
  for (const char* code : {"I-ZIS001001", "I-ZIS001003", "I-ZIS001004"}) {
    auto some = linesWithCode(code);
    // Without any lines the search below would find nothing and pass for the wrong reason.
    EXPECT_FALSE(some.empty()) << code;
    lines.insert(lines.end(), some.begin(), some.end());
  }
  for (const auto& line : lines) {
    // The last entry is no credential but the start of the 403 body. Its absence shows that a body
    // which is plain text is left out whole, not just stripped of known values.
    for (const char* secret : {kAPIKey, kRefreshToken, kNewRefreshToken, kAuthToken, kLegacyToken, "forbidden"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
    }
  }
  // The first line belongs to the migrated registration, the only request here that has the
  // migration header.
  auto sent = linesWithCode("I-ZIS001001");
  EXPECT_NE(sent[0].find("X-Zoro-Api-Key = <redacted>;"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("Content-Type = application/json;"), std::string::npos) << "the rest as it was";
  EXPECT_NE(sent[0].find("x-zoro-zis-ios-iid-migration-auth = <redacted>"), std::string::npos) << sent[0];
  EXPECT_NE(linesWithCode("I-ZIS001004").back().find("body: <redacted>."), std::string::npos)
      << linesWithCode("I-ZIS001004").back();
  auto received = linesWithCode("I-ZIS001003");
  // In a JSON body only the token's value is replaced; the ID next to it stays readable.
  EXPECT_NE(received[0].find(std::string(R"("fid":")") + kFID + R"(","refreshToken":"<redacted>")"),
            std::string::npos)
      << received[0];
}

}  // namespace
}  // namespace zov_testing
