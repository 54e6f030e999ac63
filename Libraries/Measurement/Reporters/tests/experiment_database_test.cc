// The experiments database as sqlite3, protoc and plistutil read it, and
// what a later start of the manager makes of it.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Reporters/tests/ExperimentTestSupport.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"

namespace msr_testing {
namespace {

// Puts snapshots into the experiments database and checks the result from outside the tested code.
// Rows go in through MSREDatabase on a worker queue, or as plain SQL, and are read back with the
// sqlite, protoc and plistutil helpers. One test follows a snapshot from the pending table into
// the activated and launched ones; the other two leave rows behind, make a manager over the same
// file and look at what its clients read. The order matters throughout: a block on the queue has
// ended before the file is looked at.
constexpr const char* kSDK = "app_measurement";

class MSREDatabaseTest : public ExperimentTest {
 protected:
  // Runs the block on a background queue, as the worker queue does.
  void onWorker(const std::function<void()>& block) { queue_->sync(block); }
  // onWorker waits for its block, so blocks may capture locals by reference. An ASSERT that fails
  // inside a block leaves that block, not the whole test.
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("MSRExperimentWorkerQueue");
};

TEST_F(MSREDatabaseTest, ThreeTablesOfSnapshotsThatProtocReads) {
  // Declared outside the blocks so that one open database serves all steps and can be released on
  // the queue at the end.
  std::shared_ptr<MSREDatabase> database;
  onWorker([&] { database = MSREDatabase::initWithPath(databaseFile()); });
  ASSERT_NE(database, nullptr);
  std::string schema = sqlite(databaseFile(), ".schema");
  for (const char* table : {kMSREPendingSnapshotTable, kMSREActivatedSnapshotTable, kMSRELaunchedSnapshotTable}) {
    // Each column is written as name, type, not-null flag and place in the primary key. "sdk_name
    // TEXT 1 1" is therefore a required key column, which allows one row per SDK in a table, while
    // "manually_activated INTEGER 0 0" may be NULL.
    std::string columns = sqlite(databaseFile(), std::string("SELECT group_concat(name || ' ' || type || ' ' || "
                                                             "\"notnull\" || ' ' || pk, ', ') FROM pragma_table_info('") +
                                                     table + "')");
    EXPECT_EQ(columns, "sdk_name TEXT 1 1, snapshotProto BLOB 1 0, timestamp REAL 1 0, manually_activated INTEGER 0 0")
        << table << "\n" << schema;
  }

  // Experiment 0 and experiment 7 go different ways on activation: 0 ends in the launched table, 7
  // in the activated one. One snapshot with both shows the split.
  auto snapshot = snapshotFromText(R"(sdk_name: "app_measurement"
      experiments { experiment_id: 0 flags { name: "rollout" bool_value: true } }
      experiments { experiment_id: 7 flags { name: "a" int_value: 5 } })");
  snapshot->setTimestamp(kExperimentNow - 60);
  ns::Error error;
  onWorker([&] {
    // The pending row carries now - 60. Activating as of now - 120 must leave it, because it is
    // newer than that time; activating as of now, further down, removes it.
    ASSERT_TRUE(database->upsertPendingExperimentSnapshots({snapshot}, &error)) << error.description();
    // A newer pending row (fetched after the snapshot being activated) stays.
    ASSERT_TRUE(database->activateSnapshot(snapshot, kExperimentNow - 120, &error)) << error.description();
  });
  // kExperimentNow is 1700000000, so the row's own time reads 1699999940.
  EXPECT_EQ(sqlite(databaseFile(), "SELECT sdk_name, timestamp, manually_activated FROM pending_snapshot_table"),
            "app_measurement|1699999940.0|0");
  onWorker([&] { ASSERT_TRUE(database->activateSnapshot(snapshot, kExperimentNow, &error)); });
  EXPECT_EQ(sqlite(databaseFile(), "SELECT count(*) FROM pending_snapshot_table"), "0");
  // The time stored is that of the activation, not the snapshot's now - 60. One line comes back
  // although two activations ran, so the second replaced the first one's row. quote() turns SQL
  // NULL into the text NULL, which would otherwise print as nothing.
  EXPECT_EQ(sqlite(databaseFile(), "SELECT timestamp, quote(manually_activated) FROM activated_snapshot_table"),
            "1700000000.0|NULL");

  // protoc decodes the blob on its own, so a mistake made alike in the project's encoder and
  // decoder would still show.
  std::string activated = sqliteBlob(databaseFile(), "SELECT snapshotProto FROM activated_snapshot_table");
  EXPECT_EQ(protoc("--decode=msrpb.Snapshot ExperimentMessages.proto", activated),
            "sdk_name: \"app_measurement\"\nexperiments {\n  experiment_id: 7\n  flags {\n    name: \"a\"\n    "
            "int_value: 5\n  }\n}\n");
  std::string launched = sqliteBlob(databaseFile(), "SELECT snapshotProto FROM launched_snapshot_table");
  EXPECT_EQ(protoc("--decode=msrpb.Snapshot ExperimentMessages.proto", launched),
            "sdk_name: \"app_measurement\"\nexperiments {\n  experiment_id: 0\n  flags {\n    name: \"rollout\"\n    "
            "bool_value: true\n  }\n}\n");
  // Drops the test's reference on the queue the database was opened and used on.
  onWorker([&] { database.reset(); });
}

// A client without delegate leaves a fetched snapshot pending; the next
// start activates it, and the activated snapshot is fresh then whatever its
// age.
TEST_F(MSREDatabaseTest, ALaterStartActivatesWhatWaitsForNoClient) {
  {
    // The inner scope ends the first manager before the second is made, so what the second knows
    // has to come from disk.
    auto first = makeManager(true);
    first->registerSDKProperty(std::make_shared<MSRESDKProperty>(kSDK), ns::Dictionary{{"a", 1}});
    // An empty synchronous block returns after what was queued before it, so the registration is
    // complete here.
    first->dispatchSyncOnSerialQueue([] {});
    auto snapshot = snapshotFromText(R"(sdk_name: "app_measurement"
        experiments { experiment_id: 7 flags { name: "a" int_value: 5 } })");
    // Writes the row straight into the database, past the manager, on the queue that owns the
    // database. The manager is thus never told of the snapshot.
    first->taskManager()->workerQueue()->sync([&] {
      ns::Error error;
      ASSERT_TRUE(first->taskManager()->database()->upsertPendingExperimentSnapshots({snapshot}, &error));
    });
    MSRUserDefaults("MSRExperimentSuiteName").setObject(ns::Value(kExperimentNow), kMSRExperimentFetchSuccessTimestamp);
  }
  // Reads the preferences file itself, to show that the time reached the disk as a number
  // plistutil understands.
  auto timestamps = plistutilDictionary(MSRPreferencesPlistPath("MSRExperimentSuiteName"));
  ASSERT_TRUE(timestamps.has_value());
  const ns::Value* success = timestamps->find(kMSRExperimentFetchSuccessTimestamp);
  ASSERT_NE(success, nullptr);
  EXPECT_EQ(success->doubleValue(), kExperimentNow);

  // Three days and an hour, which is past the 259200 seconds after which an activated snapshot
  // counts as stale. The status is still fresh below because age runs from the activation at the
  // second start, not from the time of the fetch.
  ns::Clock::advance(259200 + 3600);
  auto second = makeManager(true);
  auto client = second->registerSDKProperty(std::make_shared<MSRESDKProperty>(kSDK), ns::Dictionary{{"a", 1}});
  second->dispatchSyncOnSerialQueue([] {});
  EXPECT_EQ(client->valueForFlag("a"), ns::Value(5));
  EXPECT_EQ(second->activatedSnapshotStatusOfSDKName(kSDK), MSRESnapshotStatusFresh);
  EXPECT_EQ(second->experimentIDs(), std::vector<int64_t>{7});
  EXPECT_EQ(sqlite(databaseFile(), "SELECT count(*) FROM pending_snapshot_table"), "0");
  EXPECT_EQ(sqlite(databaseFile(), "SELECT sdk_name FROM activated_snapshot_table"), "app_measurement");
}

// A row another writer left that does not decode (cut bytes, or text where
// the encoded snapshot goes) is deleted at the next start; the other
// clients' snapshots in the same tables still arrive.
TEST_F(MSREDatabaseTest, RowsThatCannotBeReadGoAndEveryOtherSnapshotStillArrives) {
  // Opening once creates the tables the INSERT statements need.
  onWorker([&] { ASSERT_NE(MSREDatabase::initWithPath(databaseFile()), nullptr); });
  // One unreadable row goes into each table, under a name no client registers. The sqlite tool
  // prints nothing for a successful INSERT, hence the empty answer expected.
  ASSERT_EQ(sqlite(databaseFile(),
                   "INSERT INTO pending_snapshot_table VALUES ('broken-pending', X'0A05', 1699999000.0, 0);"
                   "INSERT INTO activated_snapshot_table VALUES ('broken-activated', 'not a snapshot', 1699999000.0, "
                   "NULL);"
                   "INSERT INTO launched_snapshot_table VALUES ('broken-launched', X'12FF', 1699999000.0, NULL);"),
            "");
  onWorker([&] {
    // Opens the file again with the unreadable rows in it and adds good ones beside them:
    // app_measurement stays pending, while other_sdk is activated and splits into experiment 9
    // (activated) and experiment 0 (launched).
    auto database = MSREDatabase::initWithPath(databaseFile());
    ASSERT_NE(database, nullptr);
    ns::Error error;
    auto pending = snapshotFromText(R"(sdk_name: "app_measurement"
        experiments { experiment_id: 7 flags { name: "a" int_value: 5 } })");
    pending->setTimestamp(kExperimentNow - 60);
    ASSERT_TRUE(database->upsertPendingExperimentSnapshots({pending}, &error)) << error.description();
    auto other = snapshotFromText(R"(sdk_name: "other_sdk"
        experiments { experiment_id: 0 flags { name: "rollout" string_value: "on" } }
        experiments { experiment_id: 9 flags { name: "b" int_value: 2 } })");
    ASSERT_TRUE(database->activateSnapshot(other, kExperimentNow - 60, &error)) << error.description();
  });

  auto manager = makeManager(true);
  auto measurement = manager->registerSDKProperty(std::make_shared<MSRESDKProperty>(kSDK), ns::Dictionary{{"a", 1}});
  auto other = manager->registerSDKProperty(std::make_shared<MSRESDKProperty>("other_sdk"),
                                            ns::Dictionary{{"b", 0}, {"rollout", "off"}});
  // Waits for both registrations before the flags are read.
  manager->dispatchSyncOnSerialQueue([] {});
  EXPECT_EQ(measurement->valueForFlag("a"), ns::Value(5)) << "the pending snapshot was activated";
  EXPECT_EQ(other->valueForFlag("b"), ns::Value(2)) << "the activated snapshot arrived";
  EXPECT_EQ(other->valueForFlag("rollout"), ns::Value("on")) << "the launched snapshot arrived";
  EXPECT_EQ(messagesWithCode(820008).size(), 0u) << "the start did not fail";
  // Three unreadable rows were inserted, one in each table, so three messages are due; fewer would
  // mean a table was not checked.
  EXPECT_EQ(messagesWithCode(810008).size(), 3u) << "one per table";

  // app_measurement has moved from pending to activated, and is absent from the launched table
  // because its snapshot has no experiment 0. The inner ORDER BY fixes the order of the joined
  // names; with no rows group_concat gives NULL, which prints as the empty text.
  for (const auto& [table, names] : std::vector<std::pair<std::string, std::string>>{
           {kMSREPendingSnapshotTable, ""},
           {kMSREActivatedSnapshotTable, "app_measurement,other_sdk"},
           {kMSRELaunchedSnapshotTable, "other_sdk"}}) {
    EXPECT_EQ(sqlite(databaseFile(), "SELECT group_concat(sdk_name) FROM (SELECT sdk_name FROM " + table +
                                         " ORDER BY sdk_name)"),
              names)
        << table;
  }
}

}  // namespace
}  // namespace msr_testing
