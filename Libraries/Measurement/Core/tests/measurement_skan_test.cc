// SKAdNetwork conversion values on the virtual clock against a TLS server on
// 127.0.0.1: when a fetch is due, the request as the server decodes it
// (gzip, protoc), the answers (made with protoc, served gzipped) that set a
// value, those that stop and those retried up to the limit, and the "_skan"
// event read back from the database with sqlite3 and protoc.
#include <gtest/gtest.h>

#include <limits>

#include "Libraries/Measurement/Core/tests/UploadTestSupport.h"
#include "Platform/StoreKit/AdNetwork.h"

namespace {

using namespace msr_testing;

// One day in milliseconds, the unit of the persisted times that the cases are built from.
constexpr int64_t kDay = 86400000;
// The cases place first opens, uploads and evaluation times relative to this moment. It has to
// agree with the virtual clock of the upload fixture, or the windows and expiry limits tested
// below would shift.
constexpr int64_t kNowMillis = 1700000000000;

class MSRMeasurementSKANTest : public UploadTest {
 protected:
  // The base set-up comes first because the lines after it use the device, the config and the
  // engine it prepares.
  void SetUp() override {
    UploadTest::SetUp();
    setSystemVersion("16.1");
    configure({{"measurement.skan.update_conversion_value_enabled", "1"}});
    // Past the first postback window unless a case says otherwise.
    persistedConfig_->setFirstOpenTimestampMilliseconds(kNowMillis - 3 * kDay);
    // The recorded updates are static, not part of the fixture, so they are cleared both before
    // and after a test.
    sk::AdNetwork::resetPostbackUpdates();
  }
  void TearDown() override {
    // Engine state is touched on its worker queue. The alarms are cancelled before the base class
    // takes the engine down, so that no fetch falls due during or after that.
    worker([&] {
      if (auto alarm = engine_->SKANDelayAlarm()) alarm->cancel();
      if (auto alarm = engine_->SKANRetryAlarm()) alarm->cancel();
    });
    sk::AdNetwork::resetPostbackUpdates();
    UploadTest::TearDown();
  }

  void setSystemVersion(const std::string& version) {
    // The current facts are read, changed in one field and set back, which leaves the other device
    // facts as they were.
    ns::DeviceFacts facts = device_.device().facts();
    facts.systemVersion = version;
    device_.device().setFacts(facts);
  }

  // A response message from its text form, as the server's bytes.
  static std::string response(const std::string& text) {
    std::string bytes = protoc("--encode=msrpb.SkAdNetworkConversionValueResponse ExperimentMessages.proto", text);
    // Empty output counts as a failure only when there was text to encode, since an empty message
    // properly encodes to zero bytes.
    EXPECT_FALSE(bytes.empty() && !text.empty()) << text;
    return bytes;
  }
  static std::string gzipped(const std::string& bytes) {
    std::string out;
    EXPECT_EQ(runWithInput("gzip -c", bytes, &out), 0);
    return out;
  }
  // The answer as the service sends it: gzipped and labelled so.
  static net::testing::Answer served(const std::string& text) {
    // The header and the compression belong together: a body gzipped without the label is not
    // unpacked, as AnAnswerIsReadGzippedOnlyWhenLabelled shows.
    return net::testing::Answer{.headers = {{"Content-Encoding", "gzip"}}, .body = gzipped(response(text))};
  }
  // A value to set: fine 5, coarse high, locked, valid for a minute,
  // evaluated now, backed off for a second; `changes` replace fields ("" drops one).
  static std::string usable(const std::map<std::string, std::string>& changes = {}) {
    // Only the names in this list are looked up in `changes`. A field that is not listed here, or
    // a misspelt one, is therefore ignored without notice.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"status", "1"},
        {"skan_message", "\"m\""},
        {"fine_value", "5"},
        {"coarse_value", "3"},
        {"lock_window", "true"},
        {"result_time_millis", std::to_string(kNowMillis + 60000)},
        {"evaluation_event_time_millis", std::to_string(kNowMillis)},
        {"backoff_millis", "1000"}};
    std::string text;
    for (const auto& [name, value] : fields) {
      auto changed = changes.find(name);
      const std::string& written = changed == changes.end() ? value : changed->second;
      // With fine_value replaced by "64" the text reads `status: 1 skan_message: "m" fine_value:
      // 64 coarse_value: 3` and so on. With an empty replacement the field is absent from the
      // message, which is not the same as being zero.
      if (!written.empty()) text += name + ": " + written + " ";
    }
    return text;
  }

  // Uploads go to the same server, so requests are picked out by their path before they are
  // counted.
  std::vector<net::testing::RecordedRequest> skanRequests() {
    std::vector<net::testing::RecordedRequest> out;
    for (auto& request : server_->requests()) {
      if (request.path() == "/skan") out.push_back(std::move(request));
    }
    return out;
  }
  // Waits until the server has seen `n` fetches and the engine has
  // handled the last answer. The engine is asked without waiting on its
  // worker queue, which may be waiting on the main thread.
  bool settled(size_t n) {
    // The probe holds -1 while a question is on its way, 0 when a request was still in progress
    // and 1 when it was done. It is shared with the queued block, which may run after this
    // function has given up and returned.
    auto probe = std::make_shared<std::atomic<int>>(-1);
    bool asked = false;
    return until([&] {
      // The request count is checked first. Until the server has seen the fetch, "nothing in
      // progress" could simply mean that it has not begun.
      if (skanRequests().size() < n) return false;
      int answer = probe->load();
      if (answer == 1) return true;
      // A new question is queued only at the start or after a 0, so no more than one is
      // outstanding however often the condition is polled.
      if (!asked || answer == 0) {
        probe->store(-1);
        asked = true;
        // The weak pointer keeps a block left on the queue from holding the engine alive. If the
        // engine is gone the block stores 0, which never counts as settled.
        std::weak_ptr<MSRMeasurement> weak = engine_;
        engine_->scheduler()->workerQueue()->async([weak, probe] {
          auto engine = weak.lock();
          probe->store(engine && !engine->isSKANRequestInProgress() ? 1 : 0);
        });
      }
      return false;
    });
  }
  // One fetch with this answer, handled.
  void fetchWith(const net::testing::Answer& answer) {
    server_->route("/skan", answer);
    // Requests add up over a test, so the target is relative: after one earlier fetch `before` is
    // 1 and the wait is for the second.
    size_t before = skanRequests().size();
    worker([&] { engine_->fetchSKANCV(); });
    // A fatal assertion leaves only this helper. The test that called it goes on with its next
    // statement and is marked as failed.
    ASSERT_TRUE(settled(before + 1));
  }
  // When the delay or the retry alarm is due, in seconds from now; none
  // when idle.
  std::optional<double> dueIn(bool delay) {
    // The result stays empty both when there is no alarm and when the alarm has no scheduled time.
    // Otherwise it is the scheduled time less the virtual now, so an alarm set for two minutes
    // ahead gives 120.
    std::optional<double> in;
    worker([&] {
      auto alarm = delay ? engine_->SKANDelayAlarm() : engine_->SKANRetryAlarm();
      if (auto at = alarm ? alarm->scheduledTimestamp() : std::nullopt) in = at->timeIntervalSince1970() - now();
    });
    return in;
  }
  std::optional<double> delayDue() { return dueIn(true); }
  std::optional<double> retryDue() { return dueIn(false); }
  int64_t retryCount() {
    int64_t count = 0;
    worker([&] { count = engine_->SKANRetryCount(); });
    return count;
  }

  // The stored "_skan" events as protoc prints them (the row keeps the
  // name, the message the rest).
  std::vector<std::string> storedSkanEvents() {
    // The row ids are read first, in order, and each blob is then fetched and decoded by itself,
    // so entry i of the result belongs to the i-th stored event.
    std::vector<std::string> out;
    std::string rows = sql("SELECT rowid FROM raw_events WHERE name = '_skan' ORDER BY rowid");
    std::istringstream lines(rows);
    std::string row;
    while (std::getline(lines, row)) {
      if (row.empty()) continue;
      out.push_back(protoc("--decode=msrpb.Event UploadMessages.proto",
                           sqliteBlob(path_, "SELECT data FROM raw_events WHERE rowid = " + row)));
    }
    return out;
  }
};

// A fetch needs system 16.1 or later, the config flag, and a first open no more than 35 days back.
// The limit is inclusive: exactly 35 days still arms the alarm, one millisecond more does not.
TEST_F(MSRMeasurementSKANTest, AnUploadArmsTheFetchOnlyWhenOneIsDue) {
  struct Case {
    const char* what;
    std::string version;
    bool enabled;
    int64_t sinceFirstOpen;
    bool armed;
  } cases[] = {
      {"16.1", "16.1", true, 3 * kDay, true},
      {"17.2", "17.2", true, 3 * kDay, true},
      {"16.0 never", "16.0", true, 3 * kDay, false},
      {"flag off", "16.1", false, 3 * kDay, false},
      {"last day of the windows", "16.1", true, 35 * kDay, true},
      {"all windows over", "16.1", true, 35 * kDay + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setSystemVersion(c.version);
    // The flag is set for every case, because the value from the case before would otherwise stay
    // in force.
    configure({{"measurement.skan.update_conversion_value_enabled", c.enabled ? "1" : "0"}});
    persistedConfig_->setFirstOpenTimestampMilliseconds(kNowMillis - c.sinceFirstOpen);
    // A delay alarm left by the case before would make delayDue() report a time even if this
    // upload armed nothing.
    worker([&] {
      if (auto alarm = engine_->SKANDelayAlarm()) alarm->cancel();
    });
    // The upload needs something to send, and it is the upload that arms the delay alarm.
    queueBundle(kAppID, kNow - 60);
    uploadOnce();
    EXPECT_EQ(delayDue().has_value(), c.armed);
    // Asked directly, a fetch that is not due sends nothing.
    bool sent = true;
    size_t before = skanRequests().size();
    // Cancelling the delay leaves the direct call as the only source of a fetch. The flag is read
    // in the same block as the call, so it tells whether a request was started, not whether one
    // has finished since.
    worker([&] {
      if (auto alarm = engine_->SKANDelayAlarm()) alarm->cancel();
      engine_->fetchSKANCV();
      sent = engine_->isSKANRequestInProgress();
    });
    EXPECT_EQ(sent, c.armed);
    // The request is handled before the next case begins. When none was sent there is nothing to
    // wait for, and waiting would only time out.
    if (sent) { ASSERT_TRUE(settled(before + 1)); }
  }
}

TEST_F(MSRMeasurementSKANTest, TheFirstWindowIncludesItsLastMillisecond) {
  // The retry intervals are configured as 300000 and 600000 and come out below as 300 and 600
  // seconds. Different values for the two windows show which set of settings the engine picked.
  configure({{"measurement.skan.update_conversion_value_enabled", "1"},
             {"measurement.skan.first_window.cv_fetch_retry_interval_sec", "300000"},
             {"measurement.skan.cv_fetch_retry_interval_sec", "600000"},
             {"measurement.skan.first_window.cv_fetch_retry_limit", "2"},
             {"measurement.skan.cv_fetch_retry_limit", "3"}});
  struct Case {
    int64_t sinceFirstOpen;
    double delay, interval;
    int32_t limit;
  } cases[] = {
      {2 * kDay, 20, 300, 2},
      {2 * kDay + 1, 120, 600, 3},
  };
  // A first open exactly two days ago is still in the first window, giving a delay of 20 seconds,
  // a retry after 300 and a limit of 2. One millisecond earlier the general values apply: 120, 600
  // and 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sinceFirstOpen);
    persistedConfig_->setFirstOpenTimestampMilliseconds(kNowMillis - c.sinceFirstOpen);
    bool inWindow = false;
    int32_t limit = 0;
    worker([&] {
      engine_->scheduleSKANCVFetchAfterDataUpload();
      inWindow = engine_->isInFirstSKANPostbackWindow();
      limit = engine_->SKANFetchRetryLimit();
    });
    // The 20-second delay serves as the mark of the case that lies inside the window.
    EXPECT_EQ(inWindow, c.delay == 20);
    EXPECT_EQ(limit, c.limit);
    EXPECT_EQ(delayDue(), c.delay);
    // The retry count is not reset between the two cases, so the second failure is number two.
    // That is within the limit of 3 in force by then, and the retry alarm is armed again.
    fetchWith(net::testing::Answer{.status = 500});
    EXPECT_FALSE(delayDue()) << "a fetch disarms the delay";
    EXPECT_EQ(retryDue(), c.interval);
  }
  EXPECT_EQ(count(23241), 2u);
}

TEST_F(MSRMeasurementSKANTest, TheRequestAsTheServerSawIt) {
  // The two persisted times differ, so a request that swapped them would fail the comparison
  // below.
  persistedConfig_->setSKANEvaluationEventTimeMillis(kNowMillis - 5000);
  persistedConfig_->setLastUploadedEventTimestampMillis(kNowMillis - 7000);
  std::string appInstanceID;
  worker([&] { appInstanceID = engine_->identity()->appInstanceID().value_or(""); });
  // Without this check an empty ID on both sides could pass as a match.
  ASSERT_FALSE(appInstanceID.empty());
  fetchWith(served(usable()));

  auto requests = skanRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/skan");
  EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
  EXPECT_EQ(request.header("Content-Encoding"), "gzip");
  std::string text =
      protoc("--decode=msrpb.SkAdNetworkConversionValueRequest ExperimentMessages.proto", gunzipBody(request.body));
  // The whole decoded text is compared, not single fields, so a field added to the request or
  // missing from it also fails here.
  EXPECT_EQ(text, "library_version: " + std::to_string(MSRIdentity::dudUziroruvozaLibraryVersion()) + "\napp_id: \"" +
                      kAppID + "\"\napp_instance_id: \"" + appInstanceID +
                      "\"\nskan_version: \"4.0\"\nevaluation_event_time_millis: " + std::to_string(kNowMillis - 5000) +
                      "\nlast_upload_timestamp_millis: " + std::to_string(kNowMillis - 7000) + "\n");
  // The numeric coarse value 3 of the answer reaches the system as "high", next to the fine value
  // 5 and the lock.
  EXPECT_EQ(sk::AdNetwork::postbackUpdates(), (std::vector<sk::PostbackUpdate>{{5, "high", true}}));

  // The version follows the system.
  struct Version {
    const char* system;
    std::string skan;
  } versions[] = {{"17.0", "4.0"}, {"16.0", "3.0"}, {"14.6", "3.0"}, {"14.5", "2.2"},
                  {"14.0", "2.1"}, {"13.7", "1.0"}, {"13.6", "0"}};
  // Only the version string is asked for here, no fetch is made. Neighbouring systems mark the
  // steps: 14.6 gives 3.0 but 14.5 gives 2.2, and 13.7 gives 1.0 but 13.6 gives "0".
  for (const auto& v : versions) {
    setSystemVersion(v.system);
    std::string skan;
    worker([&] { skan = engine_->SKANVersion(); });
    EXPECT_EQ(skan, v.skan) << v.system;
  }
}

TEST_F(MSRMeasurementSKANTest, AnAnswerIsReadGzippedOnlyWhenLabelled) {
  struct Case {
    const char* what;
    net::testing::Answer answer;
    bool set;
  } cases[] = {
      {"gzipped, labelled", served(usable()), true},
      {"plain", net::testing::Answer{.body = response(usable())}, true},
      {"gzipped, unlabelled", net::testing::Answer{.body = gzipped(response(usable()))}, false},
  };
  // The header alone decides. A plain body without it is parsed as it stands, and so are gzipped
  // bytes without it, which then fail as a message and log 23243.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sk::AdNetwork::resetPostbackUpdates();
    // Log counts add up over the cases, so the expected number is worked out from the count before
    // the fetch.
    size_t invalid = count(23243);
    fetchWith(c.answer);
    EXPECT_EQ(sk::AdNetwork::postbackUpdates().size(), c.set ? 1u : 0u);
    EXPECT_EQ(count(23243), invalid + (c.set ? 0 : 1));
  }
}

TEST_F(MSRMeasurementSKANTest, EachAnswerSetsStopsOrRetries) {
  const std::string future = std::to_string(kNowMillis + 60000), nowText = std::to_string(kNowMillis);
  // Set hands a value to the system and clears the retry count. Stop hands over nothing and clears
  // it too. Retry hands over nothing, raises the count and arms the retry alarm.
  enum Outcome { Set, Stop, Retry };
  // A coarse value alone is sent with fine 0, and a fine value alone with coarse "low". Fine
  // values of 63 and below down to 0 are in range, so 64 and -1 stop. A missing time is retried,
  // whereas an answer with neither value stops.
  struct Case {
    const char* what;
    net::testing::Answer answer;
    Outcome outcome;
    int64_t code;  // 0: none
    sk::PostbackUpdate update = {};
  } cases[] = {
      {"a value", served(usable()), Set, 23248, {5, "high", true}},
      {"coarse 2 alone",
       served("status: 1 coarse_value: 2 result_time_millis: " + future + " evaluation_event_time_millis: " + nowText),
       Set,
       23248,
       {0, "medium", false}},
      {"fine alone",
       served("status: 1 fine_value: 63 result_time_millis: " + future + " evaluation_event_time_millis: " + nowText),
       Set,
       23248,
       {63, "low", false}},
      {"fine 64", served(usable({{"fine_value", "64"}})), Stop, 23245},
      {"fine -1", served(usable({{"fine_value", "-1"}})), Stop, 23245},
      {"neither value", served("status: 1 result_time_millis: " + future + " evaluation_event_time_millis: " + nowText),
       Stop, 23251},
      {"no evaluation time", served("status: 1 fine_value: 1 result_time_millis: " + future), Retry, 23244},
      {"no result time", served("status: 1 fine_value: 1 evaluation_event_time_millis: " + nowText), Retry, 23255},
      {"expired", served(usable({{"result_time_millis", std::to_string(kNowMillis - 1)}})), Retry, 23246},
      {"outdated", served(usable({{"evaluation_event_time_millis", std::to_string(kNowMillis - 60001)}})), Retry,
       23247},
      {"nothing to set", served("status: 2"), Stop, 0},
      {"no status", served("fine_value: 1"), Retry, 0},
      {"status 3", served("status: 3"), Retry, 0},
      {"304", net::testing::Answer{.status = 304}, Stop, 0},
      {"500", net::testing::Answer{.status = 500}, Retry, 23241},
      {"empty", net::testing::Answer{}, Stop, 23242},
      {"not a message", net::testing::Answer{.body = "\x1f\x1f\x1f"}, Stop, 23243},
  };
  // This is the reference for "outdated": an evaluation 60001 ms before now lies one millisecond
  // before this upload and is refused, while the evaluation at now in usable() is later and is
  // accepted.
  persistedConfig_->setLastUploadedEventTimestampMillis(kNowMillis - 60000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sk::AdNetwork::resetPostbackUpdates();
    // No server backoff in force, which would lower the limit to 1.
    persistedConfig_->setSKANEvaluationEventTimeMillis(0);
    // The first case leaves an evaluation at now with a 1000 ms backoff behind. With the limit
    // then at 1, a second failed fetch would exceed it and arm no alarm, and the Retry cases would
    // fail.
    persistedConfig_->setSKANEvaluationUpdateBackoffMillis(0);
    // A failed fetch first: whether the answer resets the count shows.
    fetchWith(net::testing::Answer{.status = 500});
    // A count of exactly 1 also shows that the clean-up after the previous case took effect.
    ASSERT_EQ(retryCount(), 1);
    // Counted after the failed fetch above, because that one logs 23241 itself, the same code that
    // the "500" case looks for.
    size_t logged = c.code ? count(c.code) : 0;
    fetchWith(c.answer);
    if (c.code) { EXPECT_EQ(count(c.code), logged + 1); }
    EXPECT_EQ(retryCount(), c.outcome == Retry ? 2 : 0);
    EXPECT_EQ(retryDue().has_value(), c.outcome == Retry);
    EXPECT_EQ(sk::AdNetwork::postbackUpdates(),
              c.outcome == Set ? std::vector<sk::PostbackUpdate>{c.update} : std::vector<sk::PostbackUpdate>{});
    // A value set is remembered for the next request, with its backoff.
    EXPECT_EQ(persistedConfig_->SKANEvaluationEventTimeMillis(), c.outcome == Set ? kNowMillis : 0);
    // Both steps are needed: cancelling stops the pending retry from firing in a later case, and
    // the reset brings the count back to 0.
    worker([&] {
      if (auto alarm = engine_->SKANRetryAlarm()) alarm->cancel();
      engine_->stopProcessingSKANResponseAndResetRetryCount();
    });
  }
}

TEST_F(MSRMeasurementSKANTest, AnOutdatedValueIsRetriedUpToTheLimit) {
  persistedConfig_->setLastUploadedEventTimestampMillis(kNowMillis);
  // The evaluation is one millisecond older than the last upload, so each answer is outdated. The
  // result time is a day ahead because the clock moves on by 480 seconds in this test, and an
  // expired answer would log a different code.
  server_->route("/skan", served(usable({{"evaluation_event_time_millis", std::to_string(kNowMillis - 1)},
                                         {"result_time_millis", std::to_string(kNowMillis + kDay)}})));
  worker([&] { engine_->fetchSKANCV(); });
  ASSERT_TRUE(settled(1));
  // The general limit, 4: four retries on the alarm, then no more.
  for (size_t fetched = 2; fetched <= 5; ++fetched) {
    ASSERT_EQ(retryDue(), 120) << fetched;
    // Moving the virtual clock by the full interval makes the retry alarm due. No fetch is asked
    // for by the test itself.
    ns::Clock::advance(120);
    ASSERT_TRUE(settled(fetched));
  }
  // Five answers were refused. The fifth raises the count to 5, above the limit of 4, so 23250 is
  // logged once and no alarm is armed. The count stays at 5 instead of being cleared.
  EXPECT_EQ(count(23247), 5u);
  EXPECT_EQ(count(23250), 1u);
  EXPECT_FALSE(retryDue());
  EXPECT_EQ(retryCount(), 5);
  EXPECT_TRUE(sk::AdNetwork::postbackUpdates().empty());
}

TEST_F(MSRMeasurementSKANTest, AServerBackoffStillInForceLimitsRetriesToOne) {
  struct Case {
    const char* what;
    int64_t evaluation, backoff;
    int32_t limit;
  } cases[] = {
      {"none persisted", 0, 0, 4},
      {"over", kNowMillis - 10, 9, 4},
      {"ends now", kNowMillis - 10, 10, 1},
      {"in force", kNowMillis - 10, kDay, 1},
      {"backoff alone", 0, kDay, 4},
      // A sum past the 64-bit range is far in the future, not in the past.
      {"huge", std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max() - 1, 1},
      {"huge backoff", 1, std::numeric_limits<int64_t>::max(), 1},
  };
  // The backoff ends at evaluation plus backoff, and it still holds at that very millisecond: now
  // - 10 + 9 is over and gives 4, now - 10 + 10 gives 1. With an evaluation of 0 a day's backoff
  // has no effect. In the last two cases a plain 64-bit sum would overflow.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    persistedConfig_->setSKANEvaluationEventTimeMillis(c.evaluation);
    persistedConfig_->setSKANEvaluationUpdateBackoffMillis(c.backoff);
    int32_t limit = 0;
    worker([&] { limit = engine_->SKANFetchRetryLimit(); });
    EXPECT_EQ(limit, c.limit);
  }
}

// Success and code 10 in the ad network's domain both lead to a "_skan" event. The domain counts
// as well as the code, since code 10 from another domain logs none.
TEST_F(MSRMeasurementSKANTest, TheSystemsAnswerDecidesTheSkanEvent) {
  struct Case {
    const char* what;
    std::optional<ns::Error> error;
    bool logged;
  } cases[] = {
      {"success", std::nullopt, true},
      {"code 10 still counts", ns::Error(sk::kAdNetworkErrorDomain, 10), true},
      {"another code", ns::Error(sk::kAdNetworkErrorDomain, 3), false},
      {"another domain", ns::Error("NSCocoaErrorDomain", 10), false},
  };
  // The start's own events were logged too.
  size_t stored = count(23072);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sk::AdNetwork::setPostbackUpdateError(c.error);
    size_t failures = count(23249);
    // This waits only until the fetch is handled. What follows from the system's reply is waited
    // for through the log, below.
    fetchWith(served(usable()));
    if (c.logged) {
      // The expected total moves up only for cases that log an event. The check after the branch
      // then holds for both kinds, and in the failing ones it shows that no event slipped in.
      ASSERT_TRUE(waitFor(23072, ++stored));
    } else {
      ASSERT_TRUE(waitFor(23249, failures + 1));
    }
    EXPECT_EQ(count(23072), stored);
    // With the engine's own alarm cancelled, nothing scheduled on it runs while the cases go on,
    // so the events are still in the table when they are read back.
    worker([&] { engine_->alarm()->cancel(); });
  }
  auto events = storedSkanEvents();
  // Two of the four cases log an event, so two rows are expected.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& text : events) {
    // A stored row holds a bare event, so it is wrapped in an "events" block to be read by the
    // bundle parser.
    auto event = parseBundleText("events {\n" + text + "}\n").events.at(0);
    EXPECT_EQ(event.timestamp, kNowMillis);
    // The event carries the numbers of the answer and not the names given to the system: coarse is
    // 3 instead of "high", and the lock is 1.
    EXPECT_EQ(event.params, (std::map<std::string, std::string>{{"_o", "\"auto\""},
                                                                {"_skanm", "\"m\""},
                                                                {"_skanf", "5"},
                                                                {"_skanc", "3"},
                                                                {"_skanl", "1"},
                                                                {"_skane", std::to_string(kNowMillis)}}));
  }
}

TEST_F(MSRMeasurementSKANTest, AFetchAskedOfflineGoesOutWhenReachabilityReturns) {
  server_->route("/skan", served(usable()));
  setOnline(false);
  bool waiting = false;
  // Asking for the fetch and reading the flag in one block shows the flag as the call left it.
  worker([&] {
    engine_->fetchSKANCV();
    waiting = engine_->fetchSKANWhenNetworkConnected();
  });
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(skanRequests().empty());
  setOnline(true);
  // No second fetch is asked for. One request at the server means that the return of the network
  // released the waiting one.
  ASSERT_TRUE(settled(1));
  worker([&] { waiting = engine_->fetchSKANWhenNetworkConnected(); });
  // The flag is cleared once the fetch has gone out, so a later change of reachability does not
  // find it still set.
  EXPECT_FALSE(waiting);
  EXPECT_EQ(sk::AdNetwork::postbackUpdates().size(), 1u);
}

}  // namespace
