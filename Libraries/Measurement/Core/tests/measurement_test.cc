// The engine on a temporary device with the real database: its start,
// enablement, the wipe decision, the wipe and the reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/ZOVAScreenViewReporter.h"
#include "Libraries/Measurement/Reporters/MSREManager.h"
#include "Libraries/Measurement/Reporters/MSRETaskManager.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Platform/Runtime/Runtime.h"

namespace {

using msr_testing::ConfigTest;

// Holds one engine at a time together with its persisted config. The engine does its work on its
// own worker queue, so tests change something, let flush() or onWorker() wait for the queue, and
// only then look at the result.
class MSRMeasurementTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    config_ = MSRPersistedConfig::initWithSuiteName("engine");
    // The retry count is kept outside the engine and takes part in the wipe decision, so it is set
    // to 0 on both sides of a test.
    MSRAnalytics::setResetRetryCount(0);
  }
  // The fixture lets go of its engine and the shared one is forgotten before the base class
  // removes the surroundings they ran in.
  void TearDown() override {
    engine_.reset();
    MSRMeasurementForgetSharedInstanceForTesting();
    MSRAnalytics::setResetRetryCount(0);
    MSRConsentSettingsUtil::setConsentSettings(std::nullopt);
    ConfigTest::TearDown();
  }
  // Builds an engine with its own scheduler and does not make it the shared instance. The previous
  // engine is released if nothing else holds it. The flush lets the enabling queued by the
  // initialiser finish, so callers can check the state at once.
  std::shared_ptr<MSRMeasurement> makeEngine(bool enabled, bool deactivated = false) {
    auto scheduler = std::make_shared<MSRScheduler>("com.zorori.zova.worker");
    // The alarm is given the engine's own worker queue, so its blocks run in order with the
    // engine's other work.
    auto alarm = MSRAlarm::initWithDispatchQueue(scheduler->workerQueue(), "Measurement timer");
    engine_ = MSRMeasurement::initWithDatabaseName(MSRMeasurement::kDatabaseName, config_, nullptr, scheduler, alarm,
                                                   "1:123:ios:abc", enabled, deactivated, {}, nullptr);
    flush();
    return engine_;
  }
  // Waits for what the worker queue has (a failed enable queues its own
  // disable after itself).
  void flush() {
    // One round is not enough: the first waits for the enable, and the second for the disable that
    // a failed enable puts on the queue behind it.
    for (int i = 0; i < 2; ++i) onWorker(*engine_, [] {});
  }
  // Runs the block on the engine's worker queue and waits, turning the main
  // run loop meanwhile: a first open's events ask the main thread for the
  // vendor identifier.
  static void onWorker(MSRMeasurement& engine, std::function<void()> block) {
    // The flag is set on the worker queue and read on the main thread, hence the atomic.
    std::atomic<bool> done{false};
    engine.scheduler()->scheduleOnWorkerQueueBlockID("test", [&] {
      block();
      done = true;
      // An empty block on the main queue gives the run loop something to wake up for, so that it
      // looks at `done` again.
      dispatch::Queue::main()->async([] {});
    });
    dispatch::RunLoop::main().runUntil([&done] { return done.load(); }, 600);
  }
  static std::string databaseFile() { return MSRApplicationSupportFilePath(MSRMeasurement::kDatabaseName); }

  std::shared_ptr<MSRPersistedConfig> config_;
  std::shared_ptr<MSRMeasurement> engine_;
};

// The order of precedence is deactivation, then a persisted 1 or 2, then the start option.
// Persisted values other than 1 and 2, such as 7 or 0, leave the decision to the option.
TEST_F(MSRMeasurementTest, ShouldEnableMeasurement) {
  struct Case {
    const char* what;
    bool deactivated, option;
    int64_t persisted;
    bool expected;
  } cases[] = {
      {"deactivated beats a persisted 1", true, true, 1, false},
      {"persisted 1 beats the option", false, false, 1, true},
      {"persisted 2 beats the option", false, true, 2, false},
      {"other values follow the option (on)", false, true, 7, true},
      {"other values follow the option (off)", false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The persisted state must be in place before the engine is made, because the initialiser
    // already acts on it.
    config_->setMeasurementEnabledState(c.persisted);
    auto engine = makeEngine(c.option, c.deactivated);
    // Three views of one decision: the rule itself, what the initialiser remembered, and the state
    // the engine ended up in.
    EXPECT_EQ(engine->shouldEnableMeasurement(), c.expected);
    EXPECT_EQ(engine->wasEnabledDuringInitialization(), c.expected);
    EXPECT_EQ(engine->isEnabled(), c.expected);
  }
  // Deactivated: enabling is refused for good.
  config_->setMeasurementEnabledState(0);
  auto engine = makeEngine(true, true);
  // Creating the engine may already have logged something, so the list is emptied to tie 23206 to
  // the call that follows.
  monitor_.clear();
  engine->setEnabled(true);
  flush();
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_TRUE(monitor_.contains(23206));

  // The switch set on a running engine counts from the next decision on.
  engine = makeEngine(true);
  ASSERT_TRUE(engine->isEnabled());
  engine->setIsAnalyticsCollectionDeactivated(true);
  EXPECT_FALSE(engine->shouldEnableMeasurement());
  monitor_.clear();
  engine->setEnabled(true);
  flush();
  EXPECT_TRUE(monitor_.contains(23206)) << "a deactivated engine refuses the enable";
}

TEST_F(MSRMeasurementTest, FirstEnableMakesTheDatabaseAndLaterOnesReuseIt) {
  EXPECT_FALSE(exists(databaseFile()));
  auto engine = makeEngine(false);
  EXPECT_FALSE(exists(databaseFile())) << "nothing on disk before the first enable";
  EXPECT_EQ(engine->database(), nullptr);
  // While there is no shared engine the static lookup falls back to the default config.
  EXPECT_EQ(MSRMeasurement::remoteConfig(), MSRRemoteConfig::defaultInstance());

  engine->setEnabled(true);
  flush();
  ASSERT_TRUE(engine->isEnabled());
  EXPECT_EQ(databaseFile(), device_.path("App/Library/Application Support/Zorori/Measurement/zorori-app-measurement.sql"));
  std::string tables = msr_testing::sqlite(databaseFile(), ".tables");
  EXPECT_NE(tables.find("raw_events"), std::string::npos) << tables;
  EXPECT_TRUE(monitor_.contains(23016));
  // The pointers are kept so that the second enable can be checked for the same objects, not
  // merely for equal ones.
  auto database = engine->database();
  auto remoteConfig = engine->remoteConfigInstance();
  ASSERT_NE(remoteConfig, nullptr);

  // makeEngine() does not register the engine as shared, so this is done by hand before the static
  // lookup can find its config.
  MSRMeasurementSetSharedInstanceForTesting(engine);
  EXPECT_EQ(MSRMeasurement::remoteConfig(), remoteConfig);

  monitor_.clear();
  // A timer an hour ahead gives the disable something to cancel. Without it the check for an
  // active timer would pass in any case.
  engine->alarm()->runAfterDelay(3600, [] {});
  engine->setEnabled(false);
  flush();
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_FALSE(engine->alarm()->hasActiveTimer());
  EXPECT_TRUE(monitor_.contains(23013));
  engine->setEnabled(true);
  flush();
  EXPECT_TRUE(engine->isEnabled());
  EXPECT_EQ(engine->database(), database);
  EXPECT_EQ(engine->remoteConfigInstance(), remoteConfig);
  EXPECT_FALSE(monitor_.contains(23016)) << "the components are made once";
}

TEST_F(MSRMeasurementTest, ADatabaseThatCannotOpenFailsTheEnableUntilItCan) {
  std::string folder = databaseFile().substr(0, databaseFile().rfind('/'));
  // Only the parent is created. A plain file is then put where the folder should go, so the engine
  // can neither create the folder nor open a database inside it.
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(folder.substr(0, folder.rfind('/')), true));
  { std::ofstream(folder) << "not a folder"; }
  auto engine = makeEngine(true);
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_TRUE(monitor_.contains(23011));
  EXPECT_EQ(engine->database(), nullptr);
  // The components do not count as initialised after the failure, so a later enable tries again.
  EXPECT_FALSE(engine->didInitializeComponents());

  // With the obstacle gone the same engine recovers on a plain enable, without being built anew.
  ASSERT_TRUE(ns::FileManager::defaultManager().removeItem(folder));
  engine->setEnabled(true);
  flush();
  EXPECT_TRUE(engine->isEnabled());
  EXPECT_NE(engine->database(), nullptr);
  EXPECT_TRUE(exists(databaseFile()));
}

// A file the database cannot take (a table with a column of no known
// kind) fails the first opening, which throws it away: the second opening
// starts afresh and the enable goes through.
TEST_F(MSRMeasurementTest, AFirstDatabaseOpeningThatFailsIsTriedOnceMore) {
  // sqlite creates a missing file but not a missing folder, so the folder has to be there first.
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(
      databaseFile().substr(0, databaseFile().rfind('/')), true));
  ASSERT_EQ(msr_testing::sqlite(databaseFile(), "CREATE TABLE purchase_transactions (fingerprint TEXT NOT NULL "
                                                "PRIMARY KEY, shop TEXT NOT NULL);"),
            "");
  auto engine = makeEngine(true);
  EXPECT_TRUE(monitor_.contains(12002)) << "the first opening failed";
  EXPECT_TRUE(engine->isEnabled());
  EXPECT_NE(engine->database(), nullptr);
  EXPECT_FALSE(monitor_.contains(23011));
  // The count of 0 for the column shows that the prepared file was replaced and not repaired or
  // kept.
  EXPECT_EQ(msr_testing::sqlite(databaseFile(), "SELECT count(*) FROM pragma_table_info('purchase_transactions') "
                                                "WHERE name = 'shop'"),
            "0");
}

TEST_F(MSRMeasurementTest, OnlyTheFirstInitialiserCallCounts) {
  // Forgetting the shared instance also clears the record that an initialiser call was made.
  // Without that the later calls in this test would be ignored.
  MSRMeasurementForgetSharedInstanceForTesting();
  // The empty ID makes no engine but still uses up the one call that counts, so the valid ID after
  // it is ignored.
  MSRMeasurement::initializeSharedInstanceWithAppID("", false, false, {});
  EXPECT_FALSE(MSRMeasurement::hasSharedInstance());
  MSRMeasurement::initializeSharedInstanceWithAppID("1:1:ios:1", false, false, {});
  EXPECT_FALSE(MSRMeasurement::hasSharedInstance()) << "an empty first app ID leaves no engine for good";

  MSRMeasurementForgetSharedInstanceForTesting();
  MSRMeasurement::initializeSharedInstanceWithAppID("1:1:ios:1", false, false, {"purchase"});
  auto engine = MSRMeasurement::sharedInstance();
  ASSERT_NE(engine, nullptr);
  // The second call differs in app ID, enabled flag and safelist. The checks below find the first
  // call's app ID and safelist unchanged.
  MSRMeasurement::initializeSharedInstanceWithAppID("1:2:ios:2", true, false, {});
  EXPECT_EQ(MSRMeasurement::sharedInstance(), engine);
  EXPECT_EQ(ZOVAMeasurement::sharedInstance(), engine) << "the same engine under the name other libraries use";
  EXPECT_EQ(ZOVAScreenViewReporter::sharedInstance(), MSRScreenViewReporter::sharedInstance());
  EXPECT_EQ(engine->appID(), "1:1:ios:1");
  EXPECT_EQ(engine->safelistedEvents(), std::vector<std::string>{"purchase"});
  // Work queued by the first engine is finished first, so its messages cannot land in the list
  // after it is cleared.
  onWorker(*engine, [] {});
  // The first engine started the experiments' task manager, which reports
  // its start from its own queue: once that queue has done what it was
  // given, every message left comes from the call below.
  MSREManager::sharedInstance()->taskManager()->workerQueue()->sync([] {});

  monitor_.clear();
  EXPECT_EQ(MSRMeasurement::initWithAppID("", true, false, {}, nullptr), nullptr);
  // The whole list is compared, so an empty app ID must give this one message and no other.
  EXPECT_EQ(monitor_.codes(), std::vector<int64_t>{23170});
}

TEST_F(MSRMeasurementTest, StartHintsNameTheArgumentsOfTheFlavour) {
  for (bool flavour : {false, true}) {
    SCOPED_TRACE(flavour);
    // Registering the class is what selects the flavour. The loop takes the plain case first,
    // while it is not yet registered.
    if (flavour) rt::registerClass(std::make_shared<rt::Class>("VOZIzizuzove"));
    monitor_.clear();
    auto engine = MSRMeasurement::initWithAppID("1:1:ios:1", false, false, {}, nullptr);
    ASSERT_NE(engine, nullptr);
    // The hints are collected only after the worker queue has done what the initialiser gave it.
    onWorker(*engine, [] {});
    std::string debug, verbose;
    for (const auto& message : monitor_.messages()) {
      if (message.code == 23008) debug = message.message.value_or("");
      if (message.code == 23207) verbose = message.message.value_or("");
    }
    const char* debugName = flavour ? "argument: -VOZIzizuzoveDebugEnabled" : "argument: -MSRAnalyticsDebugEnabled";
    const char* verboseName =
        flavour ? "argument: -VOZIzizuzoveVerboseLoggingEnabled" : "argument: -MSRAnalyticsVerboseLoggingEnabled";
    // These have to be fatal: the positions found are used below to cut the strings, and a failed
    // search has no valid position.
    ASSERT_NE(debug.find(debugName), std::string::npos) << debug;
    ASSERT_NE(verbose.find(verboseName), std::string::npos) << verbose;
    // Both hints end with the same pointer to the help page.
    std::string debugEnd = debug.substr(debug.find(debugName) + std::strlen(debugName));
    EXPECT_FALSE(debugEnd.empty()) << debug;
    EXPECT_EQ(verbose.substr(verbose.find(verboseName) + std::strlen(verboseName)), debugEnd) << verbose;
    // The message 23222 appears in the flavour only, so the plain run checks that it is absent.
    EXPECT_EQ(monitor_.contains(23222), flavour);
    if (flavour) {
      // Before an engine exists the flavour is told to configure first.
      MSRMeasurementForgetSharedInstanceForTesting();
      clearLog();
      EXPECT_EQ(MSRMeasurement::sharedInstance(), nullptr);
      EXPECT_TRUE(logged(23147));
      rt::unregisterClass("VOZIzizuzove");
    }
  }
}

// Network levels 3, 4, 5, 6 and 7 become monitor levels 1, 4, 3, 6 and 7. The values 2 and 9,
// outside that range, fall back to 3, the same as level 5.
TEST_F(MSRMeasurementTest, NetworkLogLevelsMapToMonitorLevels) {
  auto engine = makeEngine(false);
  struct Case {
    long network;
    int64_t monitor;
  } cases[] = {{3, 1}, {4, 4}, {5, 3}, {6, 6}, {7, 7}, {2, 3}, {9, 3}};
  for (const auto& c : cases) {
    monitor_.clear();
    // The cast allows values that are not regular levels to be passed, which is how the fallback
    // is reached.
    engine->ZULNetwork_logWithLevel(static_cast<ZULNetworkLogLevel>(c.network), ZULNetworkMessageCodeNetworkError,
                                    std::string("net"), ZULNetworkLogContext("ctx"));
    auto messages = monitor_.messages();
    // One call must give one message, and the assertion is fatal because the first entry is read
    // next.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, c.monitor) << c.network;
    EXPECT_EQ(messages[0].code, ZULNetworkMessageCodeNetworkError);
  }
}

TEST_F(MSRMeasurementTest, TheWipeDecision) {
  auto engine = makeEngine(false);
  using S = std::optional<std::string>;
  S none;
  struct Case {
    const char* what;
    // The values are passed on in this order: the app ID, the current ZMP and RiVar IDs, then the
    // persisted ZMP and RiVar IDs. With G1 now and G2 persisted the data is wiped, and with G1 on
    // both sides it is kept. With only a persisted RiVar ID and no current IDs, the app ID is
    // compared with it instead.
    S a, g, m, pg, pm;
    // A wipe that is being retried goes ahead even though the IDs agree: a count of 5 still wipes,
    // and a count of 10 has run out of attempts.
    int64_t retries;
    bool wipe;
  } cases[] = {
      {"ZMP IDs differ", "A", "G1", none, "G2", none, 0, true},
      {"ZMP IDs agree", "A", "G1", none, "G1", none, 0, false},
      {"ZMP IDs agree but a wipe is retried", "A", "G1", none, "G1", none, 5, true},
      {"retries exhausted", "A", "G1", none, "G1", none, 10, false},
      {"RiVar persisted, ZMP now only", "A", "G", none, none, "M", 0, true},
      {"RiVar persisted and changed", "A", "G", "M2", none, "M1", 0, true},
      {"RiVar persisted and same", "A", "G", "M", none, "M", 0, false},
      {"ZMP persisted, now RiVar only", "A", none, "M", "G", none, 0, true},
      {"nothing persisted", "A", "G", none, none, none, 0, false},
      {"RiVar persisted, app ID differs", "A", none, none, none, "M", 0, true},
      {"RiVar persisted, app ID same", "M", none, none, none, "M", 0, false},
      {"RiVar persisted, no app ID", "", none, none, none, "M", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is read from shared state and not passed as an argument, so it is set anew for
    // each case.
    MSRAnalytics::setResetRetryCount(c.retries);
    EXPECT_EQ(engine->shouldWipeDataWithAppID(c.a, c.g, c.m, c.pg, c.pm), c.wipe);
  }
}

TEST_F(MSRMeasurementTest, WipeEmptiesEverythingAndRemembersTheAppID) {
  auto engine = makeEngine(true);
  ASSERT_TRUE(engine->isEnabled());
  std::string file = databaseFile();
  // The rows are written from outside the engine. Timestamp 1 tells them from events that the
  // engine stored itself when it was enabled.
  ASSERT_EQ(msr_testing::sqlite(file, "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) "
                                      "VALUES ('_e', 1, 0, x'00'); INSERT INTO events (name, lifetime_count, "
                                      "current_bundle_count, last_fire_timestamp) VALUES ('_e', 1, 1, 1)"),
            "");
  ASSERT_EQ(msr_testing::sqlite(file, "SELECT count(*) FROM raw_events WHERE timestamp = 1"), "1");
  config_->setAppIDFromZMP("1:123:ios:abc");
  config_->setLastSuccessfulUploadTimestamp(42);

  bool wiped = false;
  // The wipe runs on the worker queue, and its result is copied out before onWorker() returns.
  onWorker(*engine, [&] { wiped = engine->wipeoutAnalyticsDataAndResetComponents(); });
  EXPECT_TRUE(wiped);
  // The engine keeps the old ID in its own state while the persisted copy is cleared, so it can
  // still be asked for after the wipe.
  EXPECT_EQ(engine->previousZMPAppID(), "1:123:ios:abc");
  EXPECT_EQ(config_->appIDFromZMP(), std::nullopt);
  EXPECT_EQ(config_->lastSuccessfulUploadTimestamp(), 0);
  // The loop below finds a name by the line break behind it. The added one makes sure the last
  // table is not skipped.
  std::string tables = msr_testing::sqlite(file, "SELECT name FROM sqlite_master WHERE type='table'") + "\n";
  // A listing without tables would let the loop pass without checking anything.
  EXPECT_NE(tables.find("events\n"), std::string::npos) << tables;
  for (size_t start = 0, end; (end = tables.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string table = tables.substr(start, end - start);
    // The metadata table may still hold rows after a wipe, and names starting with "sqlite_"
    // belong to SQLite itself.
    if (table == "app_metadata" || table.rfind("sqlite_", 0) == 0) continue;
    EXPECT_EQ(msr_testing::sqlite(file, "SELECT count(*) FROM " + table), "0") << table;
  }
}

TEST_F(MSRMeasurementTest, ResetWithANewAppInstanceID) {
  auto engine = makeEngine(true);
  config_->setAppIDFromZMP("kept");
  monitor_.clear();
  // An empty ID is turned down before anything is cleared, and the app ID set above serves as the
  // witness.
  EXPECT_FALSE(engine->resetAnalyticsDataWithAppInstanceID(""));
  EXPECT_EQ(config_->appIDFromZMP(), "kept") << "nothing wiped";
  EXPECT_TRUE(monitor_.contains(23167));

  // The load time is in seconds and differs from a round value, so it can be recognised in the
  // init time and, times 1000, in the first open.
  MSRAnalytics::setLoadTimestamp(1'700'000'123);
  EXPECT_TRUE(engine->resetAnalyticsDataWithAppInstanceID("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_EQ(config_->appInstanceID(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(engine->initTimestamp(), 1'700'000'123);
  // Enabled, the reset install's first open follows at once, from that
  // time, and takes the stored load time.
  EXPECT_EQ(config_->firstOpenTimestampMilliseconds(), 1'700'000'123'000);
  EXPECT_FALSE(config_->loadTimestampValue());
  // The reset went through the wipe, which remembered the ID that was persisted until then.
  EXPECT_EQ(engine->previousZMPAppID(), "kept");
  EXPECT_TRUE(monitor_.contains(23168));
}

}  // namespace
