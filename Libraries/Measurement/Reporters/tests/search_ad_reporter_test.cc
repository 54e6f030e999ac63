// Search-ads attribution against a TLS server on 127.0.0.1, on the virtual
// clock: the request as the server saw it, the answers that are kept and
// the ones tried again a day later, the limit of ten attempts across a
// relaunch, and the "_cmp" event read back with sqlite3 and protoc.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Libraries/Measurement/Core/tests/BundleTestSupport.h"
#include "Libraries/Measurement/Core/tests/EngineTestSupport.h"
#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"
#include "Libraries/Measurement/Reporters/MSRSearchAdReporter.h"
#include "Libraries/Measurement/Storage/MSREndpoints.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Runtime/Runtime.h"

namespace {

using namespace msr_testing;

// Also the basis of the expected click_timestamp, which is one less: 1689999999999.
constexpr int64_t kFirstOpenMillis = 1690000000000;

// The attribution class as a test registers it: its token method answers
// what the test set, and counts its calls.
class AttributionStandIn {
 public:
  // With false the class is registered but lacks the token method, so a reporter finds the class
  // and still gets no token; calls() then stays at 0.
  explicit AttributionStandIn(bool respondsToTokenSelector = true) {
    auto cls = std::make_shared<rt::Class>(kMSRAdAttributionClassName);
    if (respondsToTokenSelector) {
      // The block holds a bare pointer to this object, so the class must be unregistered before
      // the object goes; the destructor does that.
      cls->setMethod(kMSRAdAttributionTokenSelector,
                     rt::implementationWithBlock<std::optional<std::string>(const rt::Class&, ns::Error*)>(
                         [this](const rt::Class&, ns::Error* error) {
                           // The test's thread sets the token and reads the count, while the block
                           // may run on another queue.
                           std::lock_guard lock(mutex_);
                           ++calls_;
                           if (!token_ && error) *error = ns::Error("com.apple.AdServices.AAAttributionErrorCode", 1);
                           return token_;
                         }),
                     rt::MethodKind::Class);
    }
    rt::registerClass(cls);
  }
  ~AttributionStandIn() { rt::unregisterClass(kMSRAdAttributionClassName); }
  void setToken(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_ = "token-1";
  int calls_ = 0;
};

class MSRSearchAdReporterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The server answers for the host that the attribution URL names, so the reporter's own URL is
    // used unchanged.
    server_ = tlsServerFor({*MSREndpoints::attributionURL().host()});
    ASSERT_NE(server_, nullptr);
    // No attribution class while the engine starts: its own reporter stays
    // idle, and each case makes the reporter it watches.
    startEngine();
    // The engine's own reporter has found no class. This entry stays in the log, so later checks
    // of 32014 compare with a count taken beforehand.
    EXPECT_EQ(countOf(32014), 1);
    standIn_ = std::make_unique<AttributionStandIn>();
  }
  void TearDown() override {
    // The reporter goes first, and on its own queue, so that no attempt is under way when the
    // server stops and the class disappears.
    onWorker([&] { reporter_.reset(); });
    server_->stop();
    standIn_.reset();
    EngineTest::TearDown();
  }

  // A reporter over `config`, enabled and started on the worker queue.
  void startReporter(std::shared_ptr<MSRPersistedConfig> config) {
    // Assigning here also releases the reporter of an earlier case on the worker queue. It is
    // enabled before it starts because a disabled one lets its alarm pass without asking.
    onWorker([&] {
      reporter_ = MSRSearchAdReporter::initWithWorkerQueue(engine_->scheduler()->workerQueue(), config);
      ASSERT_NE(reporter_, nullptr);
      reporter_->setSearchAdReporterEnabled(true);
      reporter_->start();
    });
  }
  // A persisted configuration of its own for each case, first opened at
  // kFirstOpenMillis.
  std::shared_ptr<MSRPersistedConfig> freshConfig() {
    // The counter gives each call a new suite name within a test, so a looped case does not
    // inherit the attempt count, look-up time or answer of the one before.
    auto config = MSRPersistedConfig::initWithSuiteName("search-ads-" + std::to_string(++suites_));
    config->setFirstOpenTimestampMilliseconds(kFirstOpenMillis);
    return config;
  }

  // Pumps the main run loop until `code` has been logged `n` times, then
  // lets the queues finish what they were doing.
  bool waitFor(int64_t code, int64_t n) {
    // n is a total since the test began, not an increase; callers in a loop pass the earlier count
    // plus one.
    bool reached = dispatch::RunLoop::main().runUntil([&] { return countOf(code) >= n; }, 60);
    flush();
    return reached;
  }
  // For attempts that log nothing and bring no answer, such as one with an empty token: the count
  // in the configuration is then the only sign that they ran.
  bool waitForAttempts(const std::shared_ptr<MSRPersistedConfig>& config, int64_t n) {
    bool reached = dispatch::RunLoop::main().runUntil([&] { return config->searchAdRetryCount() >= n; }, 60);
    flush();
    return reached;
  }
  // Waits for a value to be present, not for it to be true: an answer of "not attributed" is
  // stored as false and ends the wait as well.
  bool waitForAnswer(const std::shared_ptr<MSRPersistedConfig>& config) {
    bool reached = dispatch::RunLoop::main().runUntil([&] { return config->searchAdCampaignValue().has_value(); }, 60);
    flush();
    return reached;
  }
  // Seconds until the reporter's next attempt; none when nothing is armed.
  std::optional<double> nextAttemptIn() {
    // Stays empty in three cases: no reporter, no alarm, or an alarm without a time. The
    // difference is taken on the virtual clock, which is why tests can compare it with 86400
    // exactly.
    std::optional<double> in;
    onWorker([&] {
      auto alarm = reporter_ ? reporter_->searchAdReporterAlarm() : nullptr;
      if (auto at = alarm ? alarm->scheduledTimestamp() : std::nullopt) {
        in = at->timeIntervalSince1970() - ns::Clock::now().timeIntervalSince1970();
      }
    });
    return in;
  }
  bool dropped() {
    bool none = false;
    // Stricter than an empty nextAttemptIn(), which also covers an alarm that merely has no time
    // set. Needs a live reporter, as the pointer is not checked.
    onWorker([&] { none = reporter_->searchAdReporterAlarm() == nullptr; });
    return none;
  }

  void setFacts(const std::function<void(ns::DeviceFacts&)>& change) {
    // Changes a copy of the current facts and sets it back whole, so facts the caller does not
    // touch keep their values.
    ns::DeviceFacts facts = device_.device().facts();
    change(facts);
    device_.device().setFacts(facts);
  }

  // The stored "_cmp" events' parameters (name -> value as protoc prints it).
  std::vector<std::map<std::string, std::string>> storedCampaignEvents() {
    // Each event's text is wrapped in "events { }" again because the parser expects a bundle.
    // Values stay as printed: strings keep their quotes, numbers have none, hence "\"7\"" for term
    // but bare digits for click_timestamp.
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& text : decodedEventsNamed("_cmp")) {
      out.push_back(parseBundleText("events {\n" + text + "}\n").events.at(0).params);
    }
    return out;
  }

  std::unique_ptr<net::testing::LoopbackHTTPServer> server_;
  std::unique_ptr<AttributionStandIn> standIn_;
  // Touched only inside onWorker, from creation to release.
  std::shared_ptr<MSRSearchAdReporter> reporter_;
  int suites_ = 0;
};

TEST_F(MSRSearchAdReporterTest, AnAnswerIsKeptAndAnAttributedOneLogsTheCampaign) {
  struct Case {
    const char* what;
    std::string answer;
    // The click is placed one millisecond before the first open: 1690000000000 gives
    // 1689999999999. A first open at 1 would give 0, so that case expects no click_timestamp and
    // one 32009 entry instead.
    int64_t firstOpen;
    bool attributed;
    std::map<std::string, std::string> params;
  } cases[] = {
      {"attributed",
       R"({"attribution": true, "orgId": 1, "campaignId": 1234567, "adId": 42, "keywordId": 7})",
       kFirstOpenMillis,
       true,
       {{"_o", "\"auto\""},
        {"source", "\"Apple\""},
        {"medium", "\"search\""},
        {"campaign", "\"1234567\""},
        {"term", "\"7\""},
        {"click_timestamp", std::to_string(kFirstOpenMillis - 1)}}},
      {"no keyword, first open at 1 ms",
       R"({"attribution": true, "campaignId": "c-9", "adId": 42, "keywordId": ""})",
       1,
       true,
       {{"_o", "\"auto\""}, {"source", "\"Apple\""}, {"medium", "\"search\""}, {"campaign", "\"c-9\""}}},
      {"not attributed", R"({"attribution": false, "campaignId": 1234567})", kFirstOpenMillis, false, {}},
  };
  // Expected parameters of the attributed cases, in order. Events pile up in the store over the
  // loop, so one comparison at the end also shows that the unattributed case added none.
  std::vector<std::map<std::string, std::string>> logged;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->route("/api/v1/", net::testing::Answer{.body = c.answer});
    auto config = freshConfig();
    // Replaces the value freshConfig() set, and must come before the start, since the first
    // attempt follows without any move of the clock.
    config->setFirstOpenTimestampMilliseconds(c.firstOpen);
    const int64_t withoutClick = countOf(32009);
    startReporter(config);
    ASSERT_TRUE(waitForAnswer(config));
    // False is kept just as true is; either one ends the asking.
    EXPECT_EQ(config->searchAdCampaignValue(), ns::Value(c.attributed));
    EXPECT_EQ(config->searchAdRetryCount(), 1);
    EXPECT_TRUE(dropped()) << "answered: never scheduled again";
    EXPECT_EQ(countOf(32009), withoutClick + (c.firstOpen < 2 ? 1 : 0));
    if (c.attributed) logged.push_back(c.params);
    // A later start makes no reporter.
    EXPECT_EQ(MSRSearchAdReporter::initWithWorkerQueue(engine_->scheduler()->workerQueue(), config), nullptr);
  }
  EXPECT_EQ(countOf(32002), 3);
  EXPECT_EQ(storedCampaignEvents(), logged);
}

TEST_F(MSRSearchAdReporterTest, TheRequestAsTheServerSawIt) {
  server_->route("/api/v1/", net::testing::Answer{.body = R"({"attribution": false})"});
  // The three bytes at the end are one UTF-8 character; the body check below shows that the token
  // is sent as raw bytes, neither escaped nor re-encoded.
  standIn_->setToken("the-token \xE2\x9C\x93");
  auto config = freshConfig();
  startReporter(config);
  ASSERT_TRUE(waitForAnswer(config));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/");
  EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(requests[0].body, "the-token \xE2\x9C\x93");
  // The look-up time is taken from the virtual clock, which this test never advances.
  EXPECT_DOUBLE_EQ(config->lastSearchAdLookUpTimestamp(), kNow);
}

TEST_F(MSRSearchAdReporterTest, UnansweredAttemptsAreRepeatedDaily) {
  struct Case {
    const char* what;
    net::testing::Answer answer;
    // 32015 stands for a failed exchange, even when a 500 carries a well-formed answer; 32017 for
    // a body that is not a JSON object; 32005 for an empty object; 32016 for an answer whose adId
    // and campaignId are both 1234567890, which is not kept although it says attributed.
    int64_t code;  // what the attempt's end logs
  } cases[] = {
      {"connection lost", net::testing::Answer{.body = "{}", .cut = net::testing::Answer::Cut::Close}, 32015},
      {"server error with JSON", net::testing::Answer{.status = 500, .body = R"({"attribution": false})"}, 32015},
      {"not JSON", net::testing::Answer{.body = "<html>busy</html>"}, 32017},
      {"an array", net::testing::Answer{.body = "[]"}, 32017},
      {"a string", net::testing::Answer{.body = R"("x")"}, 32017},
      {"null", net::testing::Answer{.body = "null"}, 32017},
      {"an empty object", net::testing::Answer{.body = "{}"}, 32005},
      {"test data",
       net::testing::Answer{.body = R"({"attribution": true, "adId": 1234567890, "campaignId": 1234567890})"}, 32016},
  };
  // One answer per request, in the order of the cases, with a usable one last. All nine attempts
  // share one reporter and one configuration, so the order matters.
  std::vector<net::testing::Answer> answers;
  for (const auto& c : cases) answers.push_back(c.answer);
  answers.push_back(net::testing::Answer{.body = R"({"attribution": true, "campaignId": 5})"});
  server_->route("/api/v1/", answers);

  auto config = freshConfig();
  int64_t attempt = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t before = countOf(c.code);
    // Only the first case starts a reporter; the others wake the same one by moving the clock. The
    // increment happens here, so the checks below already see 1 in the first case.
    if (attempt++ == 0) {
      startReporter(config);
    } else {
      ASSERT_EQ(nextAttemptIn(), 86400);
      ns::Clock::advance(86400);
    }
    ASSERT_TRUE(waitFor(c.code, before + 1));
    // Exactly one request per attempt: a lost connection or a 500 is not repeated before the next
    // day.
    EXPECT_EQ(server_->requestCount(), static_cast<size_t>(attempt));
    EXPECT_EQ(config->searchAdRetryCount(), attempt) << "every attempt counts";
    EXPECT_FALSE(config->searchAdCampaignValue()) << "nothing kept";
  }
  // The ninth attempt has the answer.
  ASSERT_EQ(nextAttemptIn(), 86400);
  ns::Clock::advance(86400);
  ASSERT_TRUE(waitForAnswer(config));
  EXPECT_EQ(config->searchAdRetryCount(), 9);
  EXPECT_TRUE(dropped());
  // Just the last answer logged an event; the test data, though marked attributed, did not.
  EXPECT_EQ(storedCampaignEvents().size(), 1u);
}

TEST_F(MSRSearchAdReporterTest, TheTenthFailedAttemptIsTheLast) {
  server_->route("/api/v1/", net::testing::Answer{.status = 503});
  // Nine attempts made by earlier launches; the last one a day ago.
  config_->setSearchAdRetryCount(9);
  // A full day has passed, so the tenth attempt is due as soon as the engine starts, with no move
  // of the clock.
  config_->setLastSearchAdLookUpTimestamp(kNow - 86400);
  // This launch's engine starts the reporter with the class present.
  flush();
  MSRAnalyticsResetForTesting();
  MSRMeasurementForgetSharedInstanceForTesting();
  // Holding the scheduler keeps its worker queue alive while the engine is destroyed on it.
  auto scheduler = engine_->scheduler();
  scheduler->dispatchSyncOnWorkerQueueBlockID("test", [&] { engine_.reset(); });
  startEngine();
  ASSERT_TRUE(waitFor(32015, 1));
  EXPECT_EQ(server_->requestCount(), 1u);
  EXPECT_EQ(config_->searchAdRetryCount(), 10);
  EXPECT_EQ(countOf(32007), 1) << "no eleventh attempt is scheduled";
  EXPECT_EQ(countOf(32013), 1) << "the failed answer finds scheduling over";
  // An alarm still armed would fire within this day and raise the request count to 2.
  ns::Clock::advance(86400);
  flush();
  EXPECT_EQ(server_->requestCount(), 1u);

  // The next launch makes no reporter.
  config_->synchronizeToDisk();
  // Written to disk first so that the child sees the count. At 10 it gets no reporter, at 9 it
  // still gets one, which puts the limit exactly at ten.
  EXPECT_EQ(configChild(device_, {"search-ad", "engine"}), std::vector<std::string>{"none 10"});
  config_->setSearchAdRetryCount(9);
  config_->synchronizeToDisk();
  EXPECT_EQ(configChild(device_, {"search-ad", "engine"}), std::vector<std::string>{"reporter 9"});
}

TEST_F(MSRSearchAdReporterTest, NoTokenNoRequestButTheAttemptCounts) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    bool responds;
    int64_t code;  // 0: none
  } cases[] = {
      {"a token error", std::nullopt, true, 32018},
      {"an empty token", "", true, 0},
      {"no token method", "token", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standIn_.reset();
    standIn_ = std::make_unique<AttributionStandIn>(c.responds);
    standIn_->setToken(c.token);
    const int64_t before = c.code ? countOf(c.code) : 0;
    auto config = freshConfig();
    startReporter(config);
    ASSERT_TRUE(waitForAttempts(config, 1));
    // The attempt ran: the next one is a day away.
    EXPECT_EQ(nextAttemptIn(), 86400);
    if (c.code) { EXPECT_EQ(countOf(c.code), before + 1); }
    // Where the method exists it is asked once, even if it fails or returns an empty token; there
    // is no second try within the attempt.
    EXPECT_EQ(standIn_->calls(), c.responds ? 1 : 0);
  }
  EXPECT_EQ(server_->requestCount(), 0u);
}

// Without the framework's class the device's token file stands in for it:
// no file, no class; its text (without the line break an editor leaves) is
// the token; a file that cannot be read is a token error.
TEST_F(MSRSearchAdReporterTest, TheDevicesTokenFileStandsInForTheFramework) {
  // The registered class has to be gone, or the token would come from it rather than from the
  // file.
  standIn_.reset();
  server_->route("/api/v1/", net::testing::Answer{.body = R"({"attribution": false})"});
  const std::string file = device_.path("attribution-token");
  struct Case {
    const char* what;
    std::optional<std::string> contents;  // none: no file; "/": a folder
    int64_t code;                          // what the start or the attempt logs; 0: none
    std::optional<std::string> sent;
  } cases[] = {
      {"no file", std::nullopt, 32014, std::nullopt},
      {"a token", "device-token-1\n", 0, "device-token-1"},
      {"only spaces", " \n", 0, std::nullopt},
      {"a folder", "/", 32018, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears whatever the case before left, be it a file, a folder or nothing.
    std::filesystem::remove_all(file);
    if (c.contents == "/") {
      std::filesystem::create_directory(file);
    } else if (c.contents) {
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the reporter starts.
      std::ofstream(file) << *c.contents;
    }
    const int64_t before = c.code ? countOf(c.code) : 0;
    const size_t requests = server_->requestCount();
    auto config = freshConfig();
    startReporter(config);
    // Without a file no attempt is made, so there is nothing to wait for; 32014 is logged by the
    // start itself. A file of only spaces does count as an attempt, but sends no request.
    if (c.contents) {
      ASSERT_TRUE(waitForAttempts(config, 1));
      if (c.sent) ASSERT_TRUE(waitForAnswer(config));
    }
    if (c.code) { EXPECT_EQ(countOf(c.code), before + 1); }
    ASSERT_EQ(server_->requestCount(), requests + (c.sent ? 1 : 0));
    if (c.sent) { EXPECT_EQ(server_->requests().back().body, *c.sent); }
    onWorker([&] { reporter_.reset(); });
  }
}

TEST_F(MSRSearchAdReporterTest, OnlyARealDeviceFrom14_3Asks) {
  struct Case {
    const char* what;
    std::string version, model;
    int64_t code;  // 0: scheduled
  } cases[] = {
      {"14.2", "14.2", "iPhone14,2", 32014},
      {"a simulator", "16.0", "x86_64", 32019},
      {"14.3", "14.3", "iPhone14,2", 0},
  };
  server_->route("/api/v1/", net::testing::Answer{.body = "{}"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setFacts([&](ns::DeviceFacts& f) {
      f.systemVersion = c.version;
      f.modelIdentifier = c.model;
    });
    // For the device that may ask, 32005 marks the end of the attempt, because the server replies
    // with an empty object.
    const int64_t before = c.code ? countOf(c.code) : countOf(32005);
    auto config = freshConfig();
    startReporter(config);
    if (c.code) {
      // Checked without waiting: the refusal is logged during the start, and neither arms an alarm
      // nor uses up an attempt.
      EXPECT_EQ(countOf(c.code), before + 1);
      EXPECT_FALSE(nextAttemptIn());
      EXPECT_EQ(config->searchAdRetryCount(), 0);
    } else {
      ASSERT_TRUE(waitFor(32005, before + 1));
      EXPECT_EQ(config->searchAdRetryCount(), 1);
    }
  }
  EXPECT_EQ(server_->requestCount(), 1u);
}

TEST_F(MSRSearchAdReporterTest, ADisabledReporterMakesNoAttempt) {
  auto config = freshConfig();
  config->setLastSearchAdLookUpTimestamp(kNow - 3600);
  startReporter(config);
  // The wait runs from the stored look-up time, not from the start: an hour has gone, so 82800
  // seconds remain.
  ASSERT_EQ(nextAttemptIn(), 86400 - 3600);
  // Analytics switched off meanwhile: the alarm fires and asks nothing.
  onWorker([&] { reporter_->setSearchAdReporterEnabled(false); });
  // Goes past the 82800 seconds, so the alarm does fire. Being disabled, the reporter sends
  // nothing, counts nothing and arms no further alarm.
  ns::Clock::advance(86400);
  flush();
  EXPECT_EQ(server_->requestCount(), 0u);
  EXPECT_EQ(config->searchAdRetryCount(), 0);
  EXPECT_FALSE(nextAttemptIn());
}

}  // namespace
