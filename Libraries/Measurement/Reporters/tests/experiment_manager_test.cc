// The experiments manager: flag reads through the activated snapshot, the
// launched one and the defaults; activation; staleness; refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "Libraries/Measurement/Reporters/tests/ExperimentTestSupport.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Platform/Dispatch/FirstScreen.h"
#include "Platform/Foundation/FileManager.h"

namespace msr_testing {
namespace {

// Drives a manager the way an app and a finished fetch would, and judges it by the values its
// clients return and the messages it logs. Most tests register a client, deliver a snapshot that
// waits as pending, activate it and then read flags. Registration and delivery pass through the
// manager's serial queue, so the helpers wait for that queue before a test goes on. Two tests do
// without the shared manager: one needs a task manager whose start is held back, the other a
// manager that ends before its client.
constexpr const char* kSDK = "app_measurement";

class MSREManagerTest : public ExperimentTest {
 protected:
  // The base prepares the surroundings first; the manager is made within them.
  void SetUp() override {
    ExperimentTest::SetUp();
    manager_ = makeManager();
  }
  // Returns once the registration has run on the serial queue, so a read straight afterwards sees
  // the defaults. Leaving out diversionKey gives a client without a key of its own, whose
  // experiment IDs are reported.
  std::shared_ptr<MSREClient> registerClient(const ns::Dictionary& defaults,
                                             std::optional<std::string> diversionKey = std::nullopt) {
    auto property = std::make_shared<MSRESDKProperty>(kSDK);
    property->setDiversionKey(std::move(diversionKey));
    auto client = manager_->registerSDKProperty(property, defaults);
    manager_->dispatchSyncOnSerialQueue([] {});
    return client;
  }
  // Hands the snapshot over as a fetch would, for a client without
  // delegate: it waits as pending.
  void deliver(const std::string& text) {
    // Calls the manager's fetch callback directly with one snapshot and no errors, so no server or
    // schedule takes part. After the wait the snapshot is pending; flags change when a test
    // activates it. A text that does not parse ends this helper, not the test that called it.
    auto snapshot = snapshotFromText(text);
    ASSERT_NE(snapshot, nullptr);
    manager_->taskManagerDidFinishFetchingExperimentSnapshots(*manager_->taskManager(), {snapshot}, {});
    manager_->dispatchSyncOnSerialQueue([] {});
  }

  std::shared_ptr<MSREManager> manager_;
};

// In a program that holds start-up work for its first screen, the
// experiments' start (their database opened and checked) waits with
// nothing waiting for it, and runs, before what was queued after it, once
// the screen is up.
TEST_F(ExperimentTest, TheExperimentsStartOfALaunchWaitsForTheFirstScreen) {
  // Another launch in this program may have shown its first screen.
  dispatch::forgetFirstScreenForTesting();
  // The hold has to be in place before startTaskManager, or the start would have nothing to wait
  // for.
  dispatch::holdStartUpUntilFirstScreen();
  auto taskManager = MSRETaskManager::init();
  const std::string database = MSRApplicationSupportFilePath("zorori_experimentation_database.sql");
  bool openedFirst = false;
  taskManager->startTaskManager();
  // Queued after the start, this block notes whether the database file exists at the moment it
  // runs. It gives true if the start's work went first and false if the block overtook it.
  taskManager->workerQueue()->async([&] { openedFirst = ns::FileManager::defaultManager().fileExists(database); });
  // What else the start set off (its network watch) ends; held work does
  // not count as waiting, and has not run.
  EXPECT_TRUE(dispatch::RunLoop::main().runUntil([] { return !dispatch::otherQueuesBusy(); }, 30));
  // While work is held the queue does not count as free, so the empty block is refused rather than
  // run ahead of the start.
  EXPECT_FALSE(taskManager->workerQueue()->runIfFree([] {}));
  EXPECT_FALSE(ns::FileManager::defaultManager().fileExists(database));

  dispatch::firstScreenShown();
  // Waits for the released start and the block behind it; openedFirst may be read after this.
  taskManager->workerQueue()->sync([] {});
  EXPECT_TRUE(openedFirst);
}

TEST_F(MSREManagerTest, AFlagFallsThroughActivatedLaunchedAndDefaults) {
  // The defaults cover the kinds a flag may have, and each name is later answered by a different
  // level or kept as a default.
  auto client = registerClient(ns::Dictionary{{"a", 1}, {"b", "text"}, {"c", 3}, {"on", true}, {"off", false}});
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->valueForFlag("a"), ns::Value(1)) << "before any snapshot: the default";
  // A boolean default is stored as an integer flag.
  for (const char* name : {"on", "off"}) {
    // Goes through the subscript form, so that both ways of reading a flag are used in this test.
    auto value = (*client).objectForKeyedSubscript(name);
    ASSERT_TRUE(value.has_value()) << name;
    EXPECT_TRUE(value->isInteger()) << name;
    EXPECT_EQ(value->integerValue(), std::string(name) == "on" ? 1 : 0);
  }

  // "a" stands in experiment 7 alone and "b" in experiment 0 alone. "c" is in both, but without a
  // value in 7, so its read has to pass on to 0.
  deliver(R"(sdk_name: "app_measurement"
             experiments { experiment_id: 7 flags { name: "a" int_value: 5 } flags { name: "c" } }
             experiments { experiment_id: 0 flags { name: "c" string_value: "launched" } flags { name: "b" double_value: 2.5 } }
             experiments { experiment_id: 3 })");
  EXPECT_EQ(client->valueForFlag("a"), ns::Value(1)) << "a pending snapshot is not in force";
  ns::Error error;
  ASSERT_TRUE(client->activateLatestSnapshot(&error));

  struct Case {
    const char* flag;
    std::optional<ns::Value> expected;
  };
  // Traced for "c": the activated level has the name but no value, the launched level has
  // "launched", and the default 3 is never reached. "on" is in no experiment and gives its
  // default, stored as 1.
  for (const Case& c : std::vector<Case>{{"a", ns::Value(5)},           // activated
                                         {"c", ns::Value("launched")},  // activated without value: launched
                                         {"b", ns::Value(2.5)},         // launched
                                         {"on", ns::Value(1)},          // default
                                         {"missing", std::nullopt}}) {
    EXPECT_EQ(client->valueForFlag(c.flag), c.expected) << c.flag;
  }
  // Of the names read, "missing" alone is in neither snapshot nor default, hence a single message.
  EXPECT_EQ(messagesWithCode(800014).size(), 1u) << "the flag no level has";
  // Experiment 0 is launched, not activated; one without flags is absent.
  EXPECT_EQ(manager_->experimentIDs(), std::vector<int64_t>{7});
  // Activation consumes the pending row, so a second call finds nothing and returns false. The
  // single message shows that the first, successful call did not log this code.
  EXPECT_FALSE(client->activateLatestSnapshot(&error)) << "the pending snapshot was used up";
  EXPECT_EQ(messagesWithCode(800023).size(), 1u);
}

// The look-ups in the activated and the launched snapshot name the
// snapshot they look in (its experiments and flags), not just the SDK
// whose flag is read; a level without a snapshot names nothing.
TEST_F(MSREManagerTest, TheLookUpMessagesCarryTheSnapshotLookedIn) {
  auto client = registerClient(ns::Dictionary{{"a", 1}});
  // Drops what the registration logged, so the counts below belong to one flag read.
  monitor_.clear();
  EXPECT_EQ(client->valueForFlag("a"), ns::Value(1));
  // 800015 is logged for the look-up in the activated snapshot and 800016 for the launched one.
  // The third context holds the snapshot; without one it is a null value that is present, not an
  // absent value, which is why both are checked.
  for (int64_t code : {800015, 800016}) {
    auto messages = messagesWithCode(code);
    ASSERT_EQ(messages.size(), 1u) << code;
    ASSERT_EQ(messages[0].contexts.size(), 3u) << code;
    ASSERT_NE(messages[0].contexts[2].value(), nullptr) << code;
    EXPECT_TRUE(messages[0].contexts[2].value()->isNull()) << code << ": nothing to look in yet";
  }

  // Neither experiment has "a", so the read below passes through both levels before it reaches the
  // default, and both look-ups are logged.
  deliver(R"(sdk_name: "app_measurement"
             experiments { experiment_id: 7 flags { name: "b" int_value: 5 } }
             experiments { experiment_id: 0 flags { name: "c" string_value: "launched" } })");
  ASSERT_TRUE(client->activateLatestSnapshot(nullptr));
  monitor_.clear();
  EXPECT_EQ(client->valueForFlag("a"), ns::Value(1));
  struct Case {
    int64_t code;
    const char* experimentID;
    const char* flag;
    ns::Value value;
  };
  // The activated message has to show experiment 7 with "b" and the launched one experiment 0 with
  // "c". If the two levels were mixed up, the experiment ID would not be found.
  for (const Case& c : std::vector<Case>{{800015, "7", "b", ns::Value(5)}, {800016, "0", "c", ns::Value("launched")}}) {
    auto messages = messagesWithCode(c.code);
    ASSERT_EQ(messages.size(), 1u) << c.code;
    ASSERT_EQ(messages[0].contexts.size(), 3u) << c.code;
    const ns::Value* snapshot = messages[0].contexts[2].value();
    ASSERT_NE(snapshot, nullptr) << c.code;
    ASSERT_TRUE(snapshot->isDictionary()) << c.code << ": " << messages[0].contexts[2].text();
    EXPECT_EQ(snapshot->find("SDKName")->stringValue(), kSDK);
    const ns::Value* experiments = snapshot->find("experiments");
    ASSERT_NE(experiments, nullptr) << c.code;
    // Experiments are keyed by their ID as text, and beneath that the flags by name.
    const ns::Value* flags = experiments->find(c.experimentID);
    ASSERT_NE(flags, nullptr) << c.code << ": " << messages[0].contexts[2].text();
    ASSERT_NE(flags->find(c.flag), nullptr) << c.code;
    EXPECT_EQ(*flags->find(c.flag), c.value) << c.code;
    // An object, not a text: the health sample keeps it as "?".
    EXPECT_EQ(messages[0].contexts[2].encoded(), "?") << c.code;
  }
}

// A client whose manager has gone reads no flag and activates nothing: it
// answers as a message to nothing answers, none and false.
TEST_F(ExperimentTest, AClientWithoutItsManagerAnswersNothing) {
  // Declared outside the block so that it outlives the manager. The client must not keep its
  // manager alive; if it did, the reads after the block would still give the default.
  std::shared_ptr<MSREClient> client;
  {
    auto manager = MSREManager::initWithTaskManager(makeTaskManager());
    client = manager->registerSDKProperty(std::make_shared<MSRESDKProperty>(kSDK), ns::Dictionary{{"a", 1}});
    ASSERT_NE(client, nullptr);
    manager->dispatchSyncOnSerialQueue([] {});
    EXPECT_EQ(client->valueForFlag("a"), ns::Value(1)) << "with its manager: the default";
  }
  EXPECT_EQ(client->valueForFlag("a"), std::nullopt);
  EXPECT_EQ((*client).objectForKeyedSubscript("a"), std::nullopt);
  ns::Error error;
  // Fails without needing the error to be filled in; the test looks at the result alone.
  EXPECT_FALSE(client->activateLatestSnapshot(&error));
  EXPECT_FALSE(client->hasStaleSnapshot());
}

TEST_F(MSREManagerTest, RegisteringTwiceReplacesClientAndDefaults) {
  // "gone" is in the first set of defaults and not in the second, which tells replacing from
  // merging.
  auto first = registerClient(ns::Dictionary{{"a", 1}, {"gone", 1}});
  auto second = registerClient(ns::Dictionary{{"a", 2}});
  EXPECT_EQ(messagesWithCode(800003).size(), 1u);
  EXPECT_EQ(manager_->clientForSDKName(kSDK), second);
  // The first client holds no values itself. It asks the manager by SDK name and so gets the
  // second registration's default, 2, and nothing for "gone".
  EXPECT_EQ(first->valueForFlag("a"), ns::Value(2)) << "reads go by name";
  EXPECT_EQ(first->valueForFlag("gone"), std::nullopt);
}

TEST_F(MSREManagerTest, StalenessCountsThreeDaysEitherWay) {
  auto client = registerClient(ns::Dictionary{{"a", 1}});
  // A registered SDK without an activated snapshot has its own status, distinct from the one for
  // an unknown name further down.
  EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName(kSDK), MSRESnapshotStatusNoSnapshot);
  deliver(R"(sdk_name: "app_measurement" experiments { experiment_id: 7 flags { name: "a" int_value: 5 } })");
  ASSERT_TRUE(client->activateLatestSnapshot(nullptr));
  // The snapshot is activated at kExperimentNow, and the limit is 3 x 86400 = 259200 seconds.
  // Exactly 259200 is still fresh and 259201 is stale. The negative offsets stand for a clock set
  // back after the activation, where the distance counts just the same.
  for (double offset : {259200.0, 259201.0, -259200.0, -259201.0, 0.0}) {
    // Sets the time outright instead of moving it on, so no case depends on the one before. The
    // last offset, 0, leaves the snapshot fresh for the reset below.
    ns::Clock::setWallTime(ns::Date::fromUnixTime(kExperimentNow + offset));
    bool stale = std::fabs(offset) > 259200;
    EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName(kSDK), stale ? MSRESnapshotStatusStale : MSRESnapshotStatusFresh)
        << offset;
    EXPECT_EQ(client->hasStaleSnapshot(), stale) << offset;
  }
  EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName("unregistered"), MSRESnapshotStatusInvalidSDK);

  // The reset takes away the activated snapshot, so the flag returns from 5 to its default 1 and
  // the status to "no snapshot".
  client->resetToDefaults();
  EXPECT_EQ(client->valueForFlag("a"), ns::Value(1));
  EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName(kSDK), MSRESnapshotStatusNoSnapshot);
}

TEST_F(MSREManagerTest, AClientWithItsOwnDiversionKeyContributesNoExperimentIDs) {
  // The same snapshot on a client without its own key would report experiment 7. Here the flag
  // still takes effect as 5, and only the ID is kept out of the list.
  auto client = registerClient(ns::Dictionary{{"a", 1}}, "abcde");
  deliver(R"(sdk_name: "app_measurement" experiments { experiment_id: 7 flags { name: "a" int_value: 5 } })");
  ASSERT_TRUE(client->activateLatestSnapshot(nullptr));
  EXPECT_EQ(client->valueForFlag("a"), ns::Value(5));
  EXPECT_TRUE(manager_->experimentIDs().empty());
}

TEST_F(MSREManagerTest, RefusalsLogOneMessageEach) {
  // Registers kSDK so that the later cases fail for the reason they name, such as an empty flag
  // name, and not because the SDK is unknown.
  registerClient(ns::Dictionary{{"a", 1}});
  struct Case {
    const char* name;
    std::function<void()> call;
    int64_t code;
    int64_t level;
    const char* text;
  };
  // Filled by the two activation cases and compared after the loop, so they are declared outside
  // it; the lambdas capture them by reference.
  ns::Error nilError, emptyError;
  // Each case makes one refused call, checks its result where there is one, and names the code,
  // level and exact text expected. Several rows differ in one argument only, such as an absent SDK
  // name against an empty one, because these have separate codes. "reset without activation" uses
  // a registered SDK with nothing activated, and the text says unregistered there too.
  const std::vector<Case> cases = {
      {"nil property", [&] { EXPECT_EQ(manager_->registerSDKProperty(nullptr, {}), nullptr); }, 800000, 0,
       "Cannot register client with a nil SDK property"},
      {"empty name",
       [&] { EXPECT_EQ(manager_->registerSDKProperty(std::make_shared<MSRESDKProperty>(""), {}), nullptr); }, 800001,
       0, "Cannot register experiment client with no SDK name"},
      {"bad default",
       [&] {
         // Raw data is not a kind of value a flag can have, so one such default refuses the whole
         // registration.
         EXPECT_EQ(manager_->registerSDKProperty(std::make_shared<MSRESDKProperty>("other"),
                                                 ns::Dictionary{{"x", ns::Value(ns::Data{1})}}),
                   nullptr);
       },
       800002, 0, "Cannot register experiment client invalid flags. Flag name, value"},
      {"no client for empty name", [&] { EXPECT_EQ(manager_->clientForSDKName(""), nullptr); }, 800007, 0,
       "Cannot find the client for empty SDK Name"},
      {"SDK name not a string", [&] { EXPECT_EQ(manager_->flagValueForFlagName(ns::Value("a"), std::nullopt), std::nullopt); },
       800008, 0, "Cannot get flag value for an invalid SDK name"},
      {"flag name not a string", [&] { EXPECT_EQ(manager_->flagValueForFlagName(ns::Value(3), ns::Value(kSDK)), std::nullopt); },
       800009, 0, "Cannot get flag value for invalid flag name. SDK name, flag name"},
      {"empty SDK name", [&] { EXPECT_EQ(manager_->flagValueForFlagName(ns::Value("a"), ns::Value("")), std::nullopt); },
       800010, 0, "Cannot retrieve flag value for empty SDK name"},
      {"empty flag name", [&] { EXPECT_EQ(manager_->flagValueForFlagName(ns::Value(""), ns::Value(kSDK)), std::nullopt); },
       800011, 0, "Cannot retrieve flag value for empty flag name"},
      {"unregistered SDK", [&] { EXPECT_EQ(manager_->flagValueForFlagName(ns::Value("a"), ns::Value("nobody")), std::nullopt); },
       800012, 3, "SDK is not registered yet"},
      {"activate nil", [&] { EXPECT_FALSE(manager_->activateSnapshotOfSDK(std::nullopt, &nilError)); }, 800021, 3,
       "Cannot activate a pending snapshot for a nil SDK name"},
      {"activate empty", [&] { EXPECT_FALSE(manager_->activateSnapshotOfSDK("", &emptyError)); }, 800022, 3,
       "Cannot activate a pending snapshot for an empty SDK name"},
      {"nothing pending", [&] { EXPECT_FALSE(manager_->activateSnapshotOfSDK(kSDK, nullptr)); }, 800023, 3,
       "No pending snapshot to activate. SDK name"},
      {"status of empty name",
       [&] { EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName(""), MSRESnapshotStatusInvalidSDK); }, 800024, 0,
       "Cannot check activated snapshot for empty SDK Name"},
      {"reset empty name", [&] { manager_->resetToDefaultsOfSDKName(""); }, 800025, 0,
       "Cannot reset to defaults for empty SDK Name"},
      {"reset without activation", [&] { manager_->resetToDefaultsOfSDKName(kSDK); }, 800026, 0,
       "Cannot reset to defaults for unregistered SDK name"},
      {"empty fetch", [&] { manager_->taskManagerDidFinishFetchingExperimentSnapshots(*manager_->taskManager(), {}, {}); },
       800020, 3, "No pending snapshots to notify the clients"},
      {"client without a property", [&] { EXPECT_EQ(MSREClient::initWithSDKProperty(nullptr, {}, manager_), nullptr); },
       830000, 0, "Cannot initialize the client with nil property"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before the call and waiting for the serial queue after it limits the count to this
    // case, including messages logged from queued work.
    monitor_.clear();
    c.call();
    manager_->dispatchSyncOnSerialQueue([] {});
    auto messages = messagesWithCode(c.code);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, c.level);
    EXPECT_EQ(messages[0].message, c.text);
  }
  // Both errors have code 1, so the description is what tells a nil name from an empty one.
  EXPECT_EQ(describe(nilError), measurementError(1, "SDK name cannot be nil"));
  EXPECT_EQ(describe(emptyError), measurementError(1, "SDK name cannot be empty"));
}

}  // namespace
}  // namespace msr_testing
