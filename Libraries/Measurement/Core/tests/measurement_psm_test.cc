// On-device conversion lookups with a client class registered for the
// case, its lookups served over TLS on 127.0.0.1: the start checks, a
// match, the retry ladder, a lookup postponed behind an upload, the
// missing library, and the match's expiry.
#include <gtest/gtest.h>

#include <future>

#include "Libraries/Measurement/Core/MSRPSMClient.h"
#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"

namespace msr_testing {
namespace {

// Runs the engine's lookups end to end and judges them by the codes logged, the requests the
// loopback server recorded and the user attributes left in the database. The fixture starts the
// server for this host name, then registers a client class by name; the clients it makes build
// URLs on that host. Tests call the engine inside worker blocks and read the results once the
// block returns. Teardown cancels a pending retry before the class and the server go.
constexpr const char* kHost = "psm.measurement.invalid";

// The separately linked library's client, as a stand-in: its URL is the
// loopback server's, and an answer's body is the matched value.
class StandInClient : public MSRPSMClient {
 public:
  explicit StandInClient(int64_t type) : type_(type) {}
  // The retry number goes into the query so that a recorded request shows which attempt it was;
  // the engine's own parameters follow it, joined with "&".
  std::optional<std::string> PSMRequestURLWithRetryCount(int64_t retryCount) override {
    return "https://" + std::string(kHost) + "/lookup?retry=" + std::to_string(retryCount);
  }
  int64_t inputType() const override { return type_; }
  // An empty body becomes an empty string, which the engine reports as no match (23230).
  std::string parsedPSMValueFromResponse(const ns::Data& response) override {
    return std::string(response.begin(), response.end());
  }

 private:
  int64_t type_;
};

// Registered under the library's class name, so unregistering that name is how a case takes the
// library away. Both initializers ignore their arguments; the clients differ only in input type.
class StandInClientClass : public rt::Class, public MSRPSMClientClass {
 public:
  StandInClientClass() : rt::Class(kMSRPrivateSetMembershipClientClassName) {}
  std::shared_ptr<MSRPSMClient> initWithEmailAddress(const std::string&, const std::string&) override {
    return std::make_shared<StandInClient>(1);
  }
  std::shared_ptr<MSRPSMClient> initWithPhoneNumber(const std::string&, const std::string&) override {
    return std::make_shared<StandInClient>(MSRPSMClient::kInputTypePhoneNumber);
  }
};

class MSRMeasurementPSMTest : public UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    lookups_ = tlsServerFor({kHost});
    ASSERT_NE(lookups_, nullptr);
    rt::registerClass(std::make_shared<StandInClientClass>());
  }
  void TearDown() override {
    worker([&] {
      if (engine_->PSMRetryAlarm()) engine_->PSMRetryAlarm()->cancel();
    });
    rt::unregisterClass(kMSRPrivateSetMembershipClientClassName);
    lookups_->stop();
    UploadTest::TearDown();
  }
  // The time is the attribute's own set time, so a case can backdate a match to make it old.
  void setProperty(const std::string& name, const MSRValue& value, double at) {
    worker([&] { engine_->setUserAttributeOnWorkerQueue(MSRUserAttribute::initWithOrigin("auto", name, value, at)); });
  }
  // Null when no such attribute is stored, which the cases use to check for absence.
  std::shared_ptr<MSRUserAttribute> property(const std::string& name) {
    std::shared_ptr<MSRUserAttribute> found;
    worker([&] { found = engine_->database()->userAttributeWithName(name, nullptr); });
    return found;
  }
  // Starts a lookup with an e-mail address and waits for the answer.
  void lookUp(int64_t answerCode) {
    // Taken before the lookup starts, so the same code logged by an earlier lookup cannot end the
    // wait.
    size_t before = count(answerCode);
    worker([&] { engine_->setUserDataOnWorkerQueue(ns::Dictionary{{"email_address", "a@example.com"}}); });
    ASSERT_TRUE(waitFor(answerCode, before + 1));
  }
  // Seconds from the test clock's now until the armed retry, or nullopt when there is no alarm or
  // it has no scheduled time.
  std::optional<double> retryDelay() {
    std::optional<double> delay;
    worker([&] {
      auto alarm = engine_->PSMRetryAlarm();
      if (alarm) {
        if (auto at = alarm->scheduledTimestamp()) delay = at->timeIntervalSince1970() - now();
      }
    });
    return delay;
  }

  // Separate from the server that takes uploads, so its request list holds lookups alone.
  std::unique_ptr<net::testing::LoopbackHTTPServer> lookups_;
};

TEST_F(MSRMeasurementPSMTest, TheStartChecksInOrder) {
  // Several rows break more than one condition at once, and the expected code shows which check
  // comes first. With no class, the feature off and a match stored, 23233 wins; with the starts
  // used up and a match stored, 23236 does. A feature that is off refuses without a code.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    bool registered;
    bool matched;
    std::string email;
    bool allowed;
    int64_t code;  // 0: none logged
  } cases[] = {
      {"empty address", {}, true, false, "", false, 23234},
      {"no client class", {{"measurement.psm_enabled", "0"}}, false, true, "a@b", false, 23233},
      {"feature off", {{"measurement.psm_enabled", "0"}, {"measurement.psm_start_count", "0"}}, true, true, "a@b",
       false, 0},
      {"starts used up", {{"measurement.psm_start_count", "0"}}, true, true, "a@b", false, 23236},
      {"a match exists", {{"measurement.psm_retry_count", "0"}}, true, true, "a@b", false, 23237},
      {"retries used up", {{"measurement.psm_retry_count", "0"}}, true, false, "a@b", false, 23238},
      {"all clear", {}, true, false, "a@b", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    configure(c.settings);
    if (c.registered) {
      rt::registerClass(std::make_shared<StandInClientClass>());
    } else {
      rt::unregisterClass(kMSRPrivateSetMembershipClientClassName);
    }
    worker([&] { engine_->database()->deleteUserAttributeWithName("_psmvalue", nullptr); });
    if (c.matched) setProperty("_psmvalue", MSRValue::initWithString("m"), now());
    // Logging is drained before the clear, so codes from this row's preparation are not taken for
    // refusals.
    MSRMonitorWaitForTesting();
    monitor_.clear();
    // Starts as the opposite of the expected answer, so a result that was never written fails.
    bool allowed = !c.allowed;
    worker([&] { allowed = engine_->shouldRetrievePSMResponseWithEmailAddress(c.email); });
    EXPECT_EQ(allowed, c.allowed);
    MSRMonitorWaitForTesting();
    std::vector<int64_t> refusals;
    for (auto code : monitor_.codes())
      if (code >= 23233 && code <= 23239) refusals.push_back(code);
    EXPECT_EQ(refusals, c.code ? std::vector<int64_t>{c.code} : std::vector<int64_t>{});
  }
  worker([&] { EXPECT_FALSE(engine_->shouldRetrievePSMResponseWithPhoneNumber("")); });
  EXPECT_EQ(count(23239), 1u);
}

TEST_F(MSRMeasurementPSMTest, AMatchIsStoredAndReportedRealtime) {
  lookups_->route("/lookup", net::testing::Answer{.body = "segment-7"});
  lookUp(23229);
  ASSERT_EQ(lookups_->requests().size(), 1u);
  const int64_t firstOpenSeconds = persistedConfig_->firstOpenTimestampMilliseconds() / 1000;
  // The first open is cut to its minute and moved one minute on: 125 s gives 125 / 60 * 60 + 60 =
  // 180, and an exact 120 s gives 180 too. The count sent is the one before this lookup raises it.
  EXPECT_EQ(lookups_->requests()[0].target,
            "/lookup?retry=0&psm_count=0&timestamp_first_open=" + std::to_string(firstOpenSeconds / 60 * 60 + 60));
  auto value = property("_psmvalue");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->value().stringValue(), std::optional<std::string>("segment-7"));
  EXPECT_EQ(property("_psmcount")->value().int64Value(), 1);
  EXPECT_EQ(sql("SELECT is_realtime FROM raw_events WHERE name = '_fx'"), "1");
  std::string row = sql("SELECT rowid FROM raw_events WHERE name = '_fx'");
  std::string text = protoc("--decode=msrpb.Event UploadMessages.proto",
                            sqliteBlob(path_, "SELECT data FROM raw_events WHERE rowid = " + row));
  EXPECT_NE(text.find("name: \"_fxs\"\n  string_value: \"psm\""), std::string::npos) << text;
  EXPECT_FALSE(engine_->isPSMRequestInProgress());

  // No match: nothing stored, the count still rises.
  worker([&] { engine_->database()->deleteUserAttributeWithName("_psmvalue", nullptr); });
  // With the match still stored, this second lookup would be refused with 23237.
  lookups_->route("/lookup", net::testing::Answer{.body = ""});
  lookUp(23230);
  EXPECT_EQ(property("_psmvalue"), nullptr);
  EXPECT_EQ(property("_psmcount")->value().int64Value(), 2);
  EXPECT_NE(lookups_->requests().back().target.find("&psm_count=1"), std::string::npos);
}

TEST_F(MSRMeasurementPSMTest, FailuresRetryAtDoublingIntervalsUpToTheLimit) {
  lookups_->route("/lookup", net::testing::Answer{.status = 500});
  lookUp(23228);
  std::vector<double> delays;
  // The limit should end the loop after four delays; the bound of 6 leaves room for a surplus
  // retry to show up in the list.
  for (int i = 0; i < 6 && count(23231) == 0; ++i) {
    auto delay = retryDelay();
    if (!delay) break;
    delays.push_back(*delay);
    // What the timer does when it fires.
    size_t failures = count(23228);
    worker([&] {
      // Cancelled first, so a delay read in the next round was armed by the new failure and is not
      // left over.
      engine_->PSMRetryAlarm()->cancel();
      engine_->retrievePSMResponse();
    });
    ASSERT_TRUE(waitFor(23228, failures + 1));
  }
  EXPECT_EQ(delays, (std::vector<double>{300, 600, 1200, 2400}));
  EXPECT_EQ(count(23231), 1u);
  EXPECT_FALSE(retryDelay()) << "nothing armed at the limit";
  // Five failures, the first lookup and four retries; the count rises after a failure, so the last
  // request still carries retry=4.
  EXPECT_EQ(engine_->PSMRetryCount(), 5);
  EXPECT_EQ(lookups_->requests().size(), 5u);
  EXPECT_EQ(lookups_->requests().back().target.substr(0, 15), "/lookup?retry=4");
}

TEST_F(MSRMeasurementPSMTest, ALookupWaitsForAPendingUploadAndFollowsItsSuccess) {
  lookups_->route("/lookup", net::testing::Answer{.body = "late-match"});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler blocks until the release, which keeps the upload pending while the lookup is asked
  // for.
  server_->route("/a", [released](const net::testing::RecordedRequest&) {
    released.wait();
    return net::testing::Answer{.status = 204};
  });
  queueBundle(kAppID, kNow - 60);
  worker([&] { engine_->uploadData(); });
  // The lookup must not be asked for earlier, or it could start at once instead of being
  // postponed.
  ASSERT_TRUE(until([&] { return engine_->isNetworkRequestPending(); }));
  worker([&] { engine_->setUserDataOnWorkerQueue(ns::Dictionary{{"phone_number", "+15550100"}}); });
  EXPECT_EQ(count(23232), 1u);
  EXPECT_TRUE(engine_->isPSMRequestPostponed());
  EXPECT_TRUE(lookups_->requests().empty());
  // Nothing asks for the lookup again: the upload's 204 alone sets it going.
  release.set_value();
  ASSERT_TRUE(waitFor(23229, 1));
  EXPECT_FALSE(engine_->isPSMRequestPostponed());
  ASSERT_EQ(lookups_->requests().size(), 1u);
  EXPECT_NE(lookups_->requests()[0].target.find("&psm_phone_count=0"), std::string::npos);
  // Phone lookups keep their own count, apart from the e-mail one.
  EXPECT_EQ(property("_psmcountph")->value().int64Value(), 1);
}

TEST_F(MSRMeasurementPSMTest, WithoutTheLibraryAndAfterNinetyDays) {
  setProperty("_psmcount", MSRValue::initWithInt64(2), now());
  worker([&] { engine_->checkPSMDependencyOnWorkerQueue(); });
  EXPECT_EQ(count(23253), 1u);
  rt::unregisterClass(kMSRPrivateSetMembershipClientClassName);
  worker([&] { engine_->checkPSMDependencyOnWorkerQueue(); });
  EXPECT_EQ(count(23254), 1u);
  worker([&] { engine_->setUserDataOnWorkerQueue(ns::Dictionary{{"email_address", "a@example.com"}}); });
  EXPECT_EQ(count(23233), 1u);
  EXPECT_EQ(count(23225), 0u) << "no lookup started";

  // 90 days are 90 * 86400 = 7776000 s. A match one second younger stays, and one of exactly that
  // age goes.
  for (double age : {7776000.0 - 1, 7776000.0}) {
    SCOPED_TRACE(age);
    setProperty("_psmvalue", MSRValue::initWithString("m"), now() - age);
    // Stamped now in both rounds, yet it goes along with an expired match: the match's age decides
    // for both.
    setProperty("_psmcount", MSRValue::initWithInt64(2), now());
    worker([&] { engine_->maybeDeleteExpiredPSMValueOnWorkerQueue(); });
    const bool expired = age >= 7776000.0;
    EXPECT_EQ(property("_psmvalue") == nullptr, expired);
    EXPECT_EQ(property("_psmcount") == nullptr, expired);
  }
}

}  // namespace
}  // namespace msr_testing
