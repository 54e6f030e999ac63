// The experiment task manager against the experiment service on a
// loopback TLS server, on the virtual clock: when it fetches, what it
// sends, how it reads answers, and how failures move the schedule.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/MSRIdentity.h"
#include "Libraries/Measurement/Reporters/tests/ExperimentTestSupport.h"
#include "Libraries/TelemetryFoundation/ZULGzip.h"

namespace msr_testing {
namespace {

using net::testing::Answer;

// Runs the experiment task manager against a local server and checks its timetable, requests and
// reading of answers. Times are seconds after kExperimentNow on a virtual clock: a test starts the
// task manager, asks when the next fetch is armed, moves the clock there and waits for the request
// or a logged code. The worker queue is drained after each move, since the alarm, the stored times
// and the next appointment are handled there. Some tests skip the server and call the computing or
// reading methods directly.
constexpr const char* kSDK = "app_measurement";
constexpr const char* kResponse =
    R"(snapshots { sdk_name: "app_measurement" experiments { experiment_id: 7 flags { name: "a" int_value: 5 } } })";

// Gives an empty string if compression fails.
std::string gzipped(const std::string& bytes) {
  auto data = ZULGzip::zul_dataByGzippingData(bytesOf(bytes), nullptr);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

class MSRETaskManagerTest : public ExperimentTest {
 protected:
  // The bundle identifier set here is the one the request test expects to find in the message
  // sent.
  void SetUp() override {
    ExperimentTest::SetUp();
    installMainBundle(device_, ns::Dictionary{{"CFBundleIdentifier", "com.tavrix.Quillbox"}});
  }
  // A started manager with "app_measurement" registered.
  std::shared_ptr<MSREManager> startManager(std::shared_ptr<MSREExperimentObserverDelegate> observer = nullptr) {
    // Client and observer are in place before the start, so a fetch that falls due has someone to
    // ask. On return the first fetch is armed, though not yet sent.
    auto manager = makeManager();
    auto client = manager->registerSDKProperty(std::make_shared<MSRESDKProperty>(kSDK), ns::Dictionary{{"a", 1}});
    if (observer) client->setDelegate(observer);
    manager->dispatchSyncOnSerialQueue([] {});
    manager->taskManager()->startTaskManager();
    drain(*manager->taskManager());
    return manager;
  }
  // Moves the clock to `when` (seconds after kExperimentNow) and lets what
  // fell due run on the worker queue.
  void advanceTo(MSRETaskManager& taskManager, double when) {
    // Takes a point in time, not a distance: with the clock at 9, advanceTo(10) moves it by 1.
    ns::Clock::advance(kExperimentNow + when - now());
    drain(taskManager);
  }
  // When the armed fetch is due, seconds after kExperimentNow; none when
  // nothing is armed.
  static std::optional<double> armed(MSRETaskManager& taskManager) {
    std::optional<double> due;
    // The alarm is read on the worker queue, which also sets it, so the answer is not taken
    // halfway through a change.
    taskManager.workerQueue()->sync([&] {
      if (auto date = taskManager.alarm()->scheduledTimestamp()) due = date->timeIntervalSince1970() - kExperimentNow;
    });
    return due;
  }
  std::optional<double> stored(const char* key) {
    // An absent key gives none, which differs from 0, a time stored exactly at kExperimentNow.
    auto value = MSRUserDefaults("MSRExperimentSuiteName").objectForKey(key);
    if (!value) return std::nullopt;
    return value->doubleValue() - kExperimentNow;
  }

  ExperimentServer service_;
};

TEST_F(MSRETaskManagerTest, FetchTimes) {
  // (success, failure) in seconds after now, 0 for none; whether it is the
  // process's first computation; the answer after now, or none for 0.
  struct Case {
    const char* name;
    double success;
    double failure;
    bool first;
    std::optional<double> expected;
  };
  const double init = 0;  // the task manager is made at now
  // A success holds for 14400 seconds: one 3600 old gives -3600 + 14400 = 10800. Once that has
  // passed, the first computation gives 10 and later ones climb a ladder from the missed time.
  // Success at -18000 was due at -3600; after a failure at 10 the next rung is 5400 above that, so
  // 1800. With no success the ladder counts from the task manager's making: a failure at 12600
  // leads to 27000, and one at 113400 finds no rung left.
  const std::vector<Case> cases = {
      {"first launch ever", 0, 0, true, 10},
      {"success an hour old", -3600, 0, true, 10800},
      {"success 5 hours old", -18000, 0, true, 10},
      {"after a success", -60, 0, false, 14340},
      {"success 5 hours old, first fetch failed", -18000, 10, false, 1800},
      {"no success, a failure: from the start of the process", 0, init + 100, false, init + 1800},
      {"no success, third failure", 0, init + 12600, false, init + 27000},
      {"no success, ladder spent", 0, init + 113400, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto taskManager = makeTaskManager();
    // Uses up the first computation, whose answer is not needed; without this call the ten-second
    // rule would apply to the case.
    if (!c.first) taskManager->fetchTimeFromLastSuccessfulTimestamp(0, 0);
    // Zero means "never happened" and has to stay zero, so it is not shifted to kExperimentNow
    // like the other offsets.
    double absolute = [&](double offset) { return offset == 0 ? 0 : kExperimentNow + offset; }(c.success);
    double failure = c.failure == 0 ? 0 : kExperimentNow + c.failure;
    double answer = taskManager->fetchTimeFromLastSuccessfulTimestamp(absolute, failure);
    if (c.expected) {
      EXPECT_EQ(answer - kExperimentNow, *c.expected);
    } else {
      EXPECT_EQ(answer, 0);
    }
  }
}

// Forms of the answer's body. Garbage is the one treated as a failure; Empty is a valid answer
// that carries no snapshots.
enum class Body { Gzipped, GzipLabelled, Plain, Garbage, Empty };

class MSRETaskManagerAnswerTest : public MSRETaskManagerTest, public ::testing::WithParamInterface<Body> {};

TEST_P(MSRETaskManagerAnswerTest, TheFirstFetchComesTenSecondsAfterStartAndItsAnswerIsRead) {
  std::string bytes = responseBytes(kResponse);
  Answer answer;
  switch (GetParam()) {
    case Body::Gzipped: answer.body = gzipped(bytes); break;
    // Same bytes as Gzipped, but with the header, so the transport may unpack them before the task
    // manager sees them. Both ways must give the same snapshot.
    case Body::GzipLabelled: answer = {.headers = {{"Content-Encoding", "gzip"}}, .body = gzipped(bytes)}; break;
    case Body::Plain: answer.body = bytes; break;
    case Body::Garbage: answer.body = "not an experiment response"; break;
    case Body::Empty: break;
  }
  service_.server.route("/sdk-exp", answer);
  auto manager = startManager();
  auto& taskManager = *manager->taskManager();
  EXPECT_EQ(armed(taskManager), 10);
  // One second early, to show that the fetch waits for its time.
  advanceTo(taskManager, 9);
  EXPECT_EQ(service_.server.requestCount(), 0u);
  advanceTo(taskManager, 10);
  ASSERT_TRUE(waitForRequests(service_.server, 1));
  bool good = GetParam() != Body::Garbage;
  // 820003 marks an answer that was read and 820002 a failed fetch. Waiting for the code matters
  // because the server has the request before the answer is handled.
  ASSERT_TRUE(waitForCode(good ? 820003 : 820002));
  // The worker queue comes first because it hands the snapshots to the manager, whose serial queue
  // then stores them as pending. Drained the other way round, the second step could be missed.
  drain(taskManager);
  manager->dispatchSyncOnSerialQueue([] {});
  EXPECT_EQ(service_.server.requests()[0].method, "POST");

  if (!good) {
    // Not an answer: the snapshots it should have carried come on retry.
    EXPECT_EQ(stored(kMSRExperimentFetchFailureTimestamp), 10);
    EXPECT_EQ(stored(kMSRExperimentFetchSuccessTimestamp), std::nullopt);
    // There is no earlier success, so the first rung counts from the start: 1800, not 10 + 1800.
    EXPECT_EQ(armed(taskManager), 1800);
    EXPECT_FALSE(manager->activateSnapshotOfSDK(kSDK, nullptr));
    return;
  }
  EXPECT_EQ(stored(kMSRExperimentFetchSuccessTimestamp), 10);
  EXPECT_EQ(stored(kMSRExperimentFetchFailureTimestamp), std::nullopt);
  // After a success the next fetch is four hours from that success.
  EXPECT_EQ(armed(taskManager), 10 + 14400);
  // An answer without snapshots moves the schedule like any other success but leaves nothing to
  // activate.
  if (GetParam() == Body::Empty) {
    EXPECT_FALSE(manager->activateSnapshotOfSDK(kSDK, nullptr));
    return;
  }
  // The client has no delegate, so the row is not marked for manual activation.
  EXPECT_EQ(sqlite(databaseFile(), "SELECT sdk_name, manually_activated FROM pending_snapshot_table"),
            "app_measurement|0");
  ASSERT_TRUE(manager->activateSnapshotOfSDK(kSDK, nullptr));
  EXPECT_EQ(manager->clientForSDKName(kSDK)->valueForFlag("a"), ns::Value(5));
}

INSTANTIATE_TEST_SUITE_P(Bodies, MSRETaskManagerAnswerTest,
                         ::testing::Values(Body::Gzipped, Body::GzipLabelled, Body::Plain, Body::Garbage, Body::Empty));

TEST_F(MSRETaskManagerTest, TheRequestDescribesTheAppAndEachClient) {
  ns::DeviceFacts facts;
  // The first language is the one sent, in lower case: "de-CH" becomes "de-ch".
  facts.preferredLanguages = std::vector<std::string>{"de-CH", "en"};
  device_.device().setFacts(facts);
  // The answer does not matter here, so the server sends none.
  service_.server.route("/sdk-exp", Answer{.status = 204});
  auto manager = startManager();
  advanceTo(*manager->taskManager(), 10);
  ASSERT_TRUE(waitForRequests(service_.server, 1));
  std::string body = service_.server.requests()[0].body;
  std::string file = device_.path("request.gz");
  writeFile(file, body);
  std::string decoded;
  // Unpacks and decodes the body with outside tools. A non-zero exit means that it was not gzip or
  // not an ExperimentRequest.
  ASSERT_EQ(run("gzip -dc " + shellQuoted(file) + " | " + std::string(MSRP_PROTOC) + " -I" +
                    shellQuoted(std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/WireMessages") +
                    " --decode=msrpb.ExperimentRequest ExperimentMessages.proto",
                &decoded),
            0);
  // The key is made at run time, so the expected text is built from it: the five characters, a
  // hyphen and the SDK name.
  std::string key = MSRIdentity::sharedInstance()->diversionKey();
  ASSERT_EQ(key.size(), 5u);
  EXPECT_NE(decoded.find("app_property {\n  platform: \"ios\"\n  language: \"de-ch\"\n  bundle_identifier: "
                         "\"com.tavrix.Quillbox\"\n  app_store: false\n  library_version: 10000\n}"),
            std::string::npos)
      << decoded;
  EXPECT_NE(decoded.find("client_properties {\n  sdk_name: \"app_measurement\"\n  diversion_key: \"" + key +
                         "-app_measurement\"\n  version: 0\n}"),
            std::string::npos)
      << decoded;
}

TEST_F(MSRETaskManagerTest, FailuresClimbTheRetryLadderAndItsEndRemovesTheSuccess) {
  // The last success 5 hours before start: the ladder counts from an hour
  // before start.
  MSRUserDefaults("MSRExperimentSuiteName")
      .setObject(ns::Value(kExperimentNow - 18000), kMSRExperimentFetchSuccessTimestamp);
  service_.server.route("/sdk-exp", Answer{.status = 500});
  auto manager = startManager();
  auto& taskManager = *manager->taskManager();
  std::vector<double> due;
  // Each round records the due time, moves there and waits for that many failures in all, so an
  // earlier failure cannot satisfy a later round. The loop ends when nothing is armed any more.
  for (size_t attempt = 1; auto next = armed(taskManager); ++attempt) {
    due.push_back(*next);
    advanceTo(taskManager, *next);
    ASSERT_TRUE(waitForCode(820002, attempt));
    drain(taskManager);
    // Stops a schedule that never runs out.
    ASSERT_LT(attempt, 10u);
  }
  // The first is the ten-second fetch. The others count from -3600, when the old success ran out:
  // -3600 + 5400 = 1800, -3600 + 12600 = 9000, and so on up to -3600 + 113400 = 109800.
  EXPECT_EQ(due, (std::vector<double>{10, 1800, 9000, 23400, 52200, 109800}));
  EXPECT_EQ(service_.server.requestCount(), 6u);
  EXPECT_EQ(messagesWithCode(820024).size(), 1u);
  EXPECT_EQ(stored(kMSRExperimentFetchSuccessTimestamp), std::nullopt);
  // The next process starts afresh.
  auto next = makeManager(true);
  // The clock still stands at 109800. With the old success removed, the new task manager computes
  // a first launch, ten seconds on.
  EXPECT_EQ(armed(*next->taskManager()), 109800 + 10);
}

TEST_F(MSRETaskManagerTest, TooManyRequestsAndUnavailableHoldTwelveHours) {
  for (int status : {429, 503}) {
    SCOPED_TRACE(status);
    Answer answer{.status = status};
    service_.server.route("/sdk-exp", answer);
    auto taskManager = makeTaskManager();
    taskManager->workerQueue()->sync([&] {
      // Spends the first computation, so that the competing time is the ladder's 1800 and not ten
      // seconds.
      taskManager->fetchTimeFromLastSuccessfulTimestamp(0, 0);
      // Hands over the status directly, without a request, on the queue this handler normally runs
      // on.
      taskManager->handleFetchingExperimentsResponse(
          net::HTTPURLResponse(*ns::URL::withString("https://experiments.measurement.invalid/sdk-exp"), status, {}),
          std::nullopt, std::nullopt);
    });
    EXPECT_EQ(stored(kMSRExperimentFetchBackoffTimestamp), 0);
    // Twelve hours are 43200 seconds. The later of the two times has to win, or the server would
    // be asked again after half an hour.
    EXPECT_EQ(armed(*taskManager), 43200) << "the retry step (1800) would be sooner";
  }
}

// Refuses the fetch, and claims to implement just the question it answers.
class Declining : public MSREExperimentObserverDelegate {
 public:
  bool shouldFetchExperimentsForClient(MSREClient&) override { return false; }
  bool respondsToSelector(std::string_view selector) const override {
    return selector == "shouldFetchExperimentsForClient:";
  }
};

TEST_F(MSRETaskManagerTest, AClientAnsweringNoPostponesFourHours) {
  auto observer = std::make_shared<Declining>();
  auto manager = startManager(observer);
  auto& taskManager = *manager->taskManager();
  advanceTo(taskManager, 10);
  EXPECT_EQ(service_.server.requestCount(), 0u);
  // The refusal is recorded as if a fetch had succeeded at 10, though no request went out. That is
  // what moves the next attempt to 10 + 14400.
  EXPECT_EQ(stored(kMSRExperimentFetchSuccessTimestamp), 10);
  EXPECT_EQ(armed(taskManager), 10 + 14400);
}

// At a launch the task manager starts first and the measurement's client
// registers after it: the fetch armed at the start still goes out when due.
TEST_F(MSRETaskManagerTest, AClientRegisteredAfterTheStartHasTheFirstFetchSent) {
  service_.server.route("/sdk-exp", Answer{.body = responseBytes(kResponse)});
  auto manager = makeManager(true);
  auto& taskManager = *manager->taskManager();
  EXPECT_EQ(armed(taskManager), 10);
  // Registered after the alarm was armed; the registration must neither cancel nor move it.
  manager->registerSDKProperty(std::make_shared<MSRESDKProperty>(kSDK), ns::Dictionary{{"a", 1}});
  manager->dispatchSyncOnSerialQueue([] {});
  advanceTo(taskManager, 10);
  ASSERT_TRUE(waitForRequests(service_.server, 1));
  ASSERT_TRUE(waitForCode(820003));
  drain(taskManager);
  EXPECT_EQ(stored(kMSRExperimentFetchSuccessTimestamp), 10);
  EXPECT_EQ(armed(taskManager), 10 + 14400);
}

// A task manager with no delegate to ask (its manager gone, or never
// made) sends the fetch that falls due.
TEST_F(MSRETaskManagerTest, WithNoOneToAskTheDueFetchIsSent) {
  service_.server.route("/sdk-exp", Answer{.body = responseBytes(kResponse)});
  auto taskManager = makeTaskManager();
  taskManager->startTaskManager();
  drain(*taskManager);
  // Makes sure the case is the intended one: no manager was made, so nobody is set as delegate.
  ASSERT_EQ(taskManager->delegate(), nullptr);
  EXPECT_EQ(armed(*taskManager), 10);
  advanceTo(*taskManager, 10);
  EXPECT_TRUE(waitForRequests(service_.server, 1));
}

TEST_F(MSRETaskManagerTest, SdkResponsesGiveSnapshotsUnderTheirNamesAndErrors) {
  auto taskManager = makeTaskManager();
  // "alpha" has a snapshot with another name inside, "beta" a status without a snapshot, "gamma"
  // both, and the last a status under an empty name.
  auto response = MSRPBExperimentResponse::initWithBuffer(bytesOf(responseBytes(R"(
      sdk_responses { sdk_name: "alpha" snapshot { sdk_name: "ignored" experiments { experiment_id: 4 } } }
      sdk_responses { sdk_name: "beta" status: 2 }
      sdk_responses { sdk_name: "gamma" status: 9 snapshot { sdk_name: "gamma" } }
      sdk_responses { sdk_name: "" status: 1 })")));
  ASSERT_NE(response, nullptr);
  auto snapshots = taskManager->experimentSnapshotsFromExperimentResponse(response.get());
  ASSERT_TRUE(snapshots.has_value());
  std::vector<std::string> names;
  for (const auto& snapshot : *snapshots) names.push_back(snapshot->SDKName());
  // The outer name wins over the one inside the snapshot, so "ignored" does not appear. "gamma" is
  // kept in spite of its status.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "gamma"}));
  auto errors = taskManager->errorsFromExperimentResponse(response.get());
  // An entry may give both a snapshot and an error, as "gamma" does. "alpha" has no status and
  // gives no error, and the entry without a name is left out since errors are filed by name.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors.at("beta").domain(), kMSRExperimentErrorDomain);
  // Status 2 becomes code -3, while 9 becomes -1.
  EXPECT_EQ(errors.at("beta").code(), -3);
  EXPECT_EQ(errors.at("gamma").code(), -1);
}

}  // namespace
}  // namespace msr_testing
