// The remote configuration as the experiments client and as the builder
// of the event-editing engine.
#include "Libraries/Measurement/Core/MSRIdentity.h"
#include "Libraries/Measurement/EventEditing/MSRPKeyValueStore.h"
#include "Libraries/Measurement/EventEditing/MSRPMessageLogger.h"
#include "Libraries/Measurement/EventEditing/MSRPObjectProvider.h"
#include "Libraries/Measurement/Storage/tests/RemoteConfigTestSupport.h"

namespace msr_testing {
namespace {

// The fixture holds a ScriptedManager that records what the configuration registers and asks for:
// the property, the flags and the client with its activation count. The tests hand it to
// makeRemoteConfig themselves, because creation already activates once, and the later counts build
// on that one.
class RemoteConfigExperimentsTest : public RemoteConfigTest {
 protected:
  std::shared_ptr<ScriptedManager> manager_ = std::make_shared<ScriptedManager>();
};

TEST_F(RemoteConfigExperimentsTest, RegistersAsAppMeasurementAndActivatesAtCreation) {
  makeRemoteConfig(manager_);
  ASSERT_NE(manager_->registeredProperty, nullptr);
  EXPECT_EQ(manager_->registeredProperty->name(), "app_measurement");
  EXPECT_EQ(manager_->registeredProperty->version(), MSRIdentity::dudUziroruvozaLibraryVersion());
  // Both sides are cast to the delegate's own type and compared as pointers, so the configuration
  // object itself must be the delegate, not some helper it made.
  EXPECT_EQ(manager_->registeredProperty->delegate(),
            std::static_pointer_cast<MSRESDKPropertyProviderDelegate>(remoteConfig_));
  // The whole dictionary is compared, so a flag that is added, dropped or given another default
  // than 0 has to be changed here too.
  EXPECT_EQ(manager_->registeredFlags, (ns::Dictionary{{"efficient_engagement_reporting_enabled", 0},
                                                       {"redundant_engagement_removal_enabled", 0},
                                                       {"network_background_session_enabled", 0},
                                                       {"persistent_config_in_application_support_enabled", 0}}));
  EXPECT_EQ(manager_->client->delegate(), std::static_pointer_cast<MSREExperimentObserverDelegate>(remoteConfig_));
  EXPECT_EQ(manager_->client->activations, 1);
  EXPECT_FALSE(monitor_.contains(29023));

  auto failing = std::make_shared<ScriptedManager>();
  // The error must be set before creation, because the activation runs inside initWithAppID. The
  // new instance is discarded: only the activation count and the logged code 29023 matter, and
  // remoteConfig_ stays the first one.
  failing->activationError = ns::Error("Experiments", 4);
  worker([&] { MSRRemoteConfig::initWithAppID(kAppID, database_, failing); });
  EXPECT_EQ(failing->client->activations, 1);
  EXPECT_TRUE(monitor_.contains(29023));
}

TEST_F(RemoteConfigExperimentsTest, ANewSnapshotIsActivatedOnRequest) {
  makeRemoteConfig(manager_);
  // Without a waiting snapshot the request is turned down before it reaches the client, so the
  // count stays at the one activation from creation.
  EXPECT_FALSE(remoteConfig_->activateNewSnapshot()) << "no snapshot waits";
  EXPECT_EQ(manager_->client->activations, 1);

  // The notice only marks the snapshot as waiting. It activates nothing by itself, which the final
  // count confirms.
  remoteConfig_->clientDidReceiveNewSnapshot(*manager_->client);
  EXPECT_TRUE(remoteConfig_->hasNewSnapshot());
  manager_->client->failActivations(ns::Error("Experiments", 9));
  monitor_.clear();
  EXPECT_FALSE(remoteConfig_->activateNewSnapshot());
  EXPECT_TRUE(monitor_.contains(29024));
  // The mark is cleared by a successful activation only, so a failed one can be tried again
  // without a second notice from the client.
  EXPECT_TRUE(remoteConfig_->hasNewSnapshot()) << "the snapshot still waits";

  manager_->client->failActivations(std::nullopt);
  EXPECT_TRUE(remoteConfig_->activateNewSnapshot());
  EXPECT_FALSE(remoteConfig_->hasNewSnapshot());
  // One activation at creation, one that failed and one that succeeded make 3; the request made
  // with no snapshot waiting adds none.
  EXPECT_EQ(manager_->client->activations, 3);
}

TEST_F(RemoteConfigExperimentsTest, FetchErrorsAreLoggedAndFetchesWaitForAnEnabledEngine) {
  makeRemoteConfig(manager_);
  monitor_.clear();
  remoteConfig_->client(*manager_->client, ns::Error("Experiments", 3));
  // Comparing the full list shows that the error gives exactly one message. The error itself
  // travels as that message's only context.
  ASSERT_EQ(monitor_.codes(), std::vector<int64_t>{29025});
  ASSERT_EQ(monitor_.messages()[0].contexts.size(), 1u);
  EXPECT_EQ(monitor_.messages()[0].contexts[0].error()->code(), 3);

  // This has to come before a shared instance is set: the three checks go from no instance to a
  // disabled one to an enabled one, and only the last allows a fetch.
  EXPECT_FALSE(remoteConfig_->shouldFetchExperimentsForClient(*manager_->client)) << "no engine";
  MSRMeasurementSetSharedInstanceForTesting(MSRMeasurementForTesting(false, nullptr));
  EXPECT_FALSE(remoteConfig_->shouldFetchExperimentsForClient(*manager_->client)) << "disabled";
  MSRMeasurementSetSharedInstanceForTesting(MSRMeasurementForTesting(true, nullptr));
  EXPECT_TRUE(remoteConfig_->shouldFetchExperimentsForClient(*manager_->client));
}

// The fixture records the bytes of each program handed to the engine, so a test can tell a load
// from an engine that was merely kept. The observer is installed before the configuration is made,
// so no load can come too early to be seen.
class RemoteConfigEventEditingTest : public RemoteConfigTest {
 protected:
  void SetUp() override {
    RemoteConfigTest::SetUp();
    MSRPEventEditingSetLoadObserverForTesting([this](const MSRPBProgram& program) {
      std::lock_guard lock(mutex_);
      // A program without bytes is recorded as empty data, so the size of the list still equals
      // the number of loads.
      loaded_.push_back(program.protoBuffer().value_or(ns::Data()));
    });
    makeRemoteConfig();
  }
  // The list is copied under the lock, so the caller can compare it while the observer goes on
  // adding.
  std::vector<ns::Data> loaded() {
    std::lock_guard lock(mutex_);
    return loaded_;
  }
  // A program with an entity of no known kind, which no engine can run.
  static constexpr const char* kBrokenProgram = "dynamic_event_editing { instructions { type: 99 } } ";
  // The expected bytes come from protoc and not from the code under test, so a comparison with
  // loaded() is byte for byte.
  static ns::Data programBytes(const std::string& text) {
    return bytesOf(protoc("--encode=msrpb.Program ProgramMessages.proto", text));
  }

  // Guards loaded_, which the observer writes on whatever thread loads a program and the test
  // reads on its own.
  std::mutex mutex_;
  std::vector<ns::Data> loaded_;
};

TEST_F(RemoteConfigEventEditingTest, OnlyTheFirstProgramIsLoadedAndAConfigurationWithoutKeepsTheEngine) {
  // The setting is needed besides the programs: a configuration without any is accepted, but its
  // other rules, such as event_config, are not taken over.
  ASSERT_TRUE(apply(appConfig(setting("measurement.upload.interval", "60000") +
                              "dynamic_event_editing { instructions { type: 1 string_value: \"first\" } } "
                              "dynamic_event_editing { instructions { type: 1 string_value: \"second\" } }")));
  EXPECT_EQ(loaded(), std::vector<ns::Data>{programBytes("instructions { type: 1 string_value: \"first\" }")});
  EXPECT_TRUE(monitor_.contains(29027));
  auto engine = remoteConfig_->eventEditing();
  ASSERT_NE(engine, nullptr);

  // No program here means no change, so the same engine pointer comes back and nothing more is
  // loaded. A program that fails to load is treated differently and drops the engine.
  ASSERT_TRUE(apply(appConfig(setting("measurement.upload.interval", "90000"))));
  EXPECT_EQ(remoteConfig_->eventEditing(), engine);
  EXPECT_EQ(loaded().size(), 1u);
}

TEST_F(RemoteConfigEventEditingTest, TheModulesAnswerFromTheFlagCacheAndTheApp) {
  installMainBundle(device_, ns::Dictionary{{"CFBundleIdentifier", "com.tavrix.Quillbox"},
                                            {"CFBundleShortVersionString", "4.2"}});
  auto identity = MSRIdentity::initWithPersistedConfig(MSRPersistedConfig::initWithSuiteName("identity"));
  MSRMeasurementSetSharedInstanceForTesting(MSRMeasurementForTesting(true, identity));
  ASSERT_TRUE(apply(appConfig(setting("measurement.upload.retry_time", "90000") +
                              "dynamic_event_editing { instructions { type: 1 string_value: \"x\" } }")));
  auto engine = remoteConfig_->eventEditing();
  ASSERT_NE(engine, nullptr);

  // The engine is asked for a creator by function name, and the creator's product is cast to the
  // expected module type; a null cast would mean that the name leads to another kind of module.
  auto creator = MSRPEventEditingModuleCreatorForTesting(*engine, u"internal.remoteConfig");
  ASSERT_TRUE(creator);
  auto store = MSRPDynamicCast<MSRPKeyValueStore>(creator());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->functionName(), u"internal.remoteConfig");
  // The order of these reads matters. The store first gives the received milliseconds, "90000";
  // uploadingRetryInterval() then checks them and turns them into 90 seconds, and the store
  // answers "90" from there on. Calling the getter first would make this expectation fail.
  EXPECT_EQ(store->getValueBlock()("measurement.upload.retry_time"), "90000") << "the text as received";
  EXPECT_EQ(remoteConfig_->uploadingRetryInterval(), 90.0);
  EXPECT_EQ(store->getValueBlock()("measurement.upload.retry_time"), "90") << "the checked number once read";
  EXPECT_EQ(store->getValueBlock()("measurement.unknown"), std::nullopt);

  creator = MSRPEventEditingModuleCreatorForTesting(*engine, u"internal.appMetadata");
  ASSERT_TRUE(creator);
  auto provider = MSRPDynamicCast<MSRPObjectProvider>(creator());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->functionName(), u"internal.appMetadata");
  EXPECT_EQ(provider->block()(), ns::Value(ns::Dictionary{{"platform", "ios"},
                                                          {"package_name", "com.tavrix.Quillbox"},
                                                          {"zmp_version", 101600},
                                                          {"app_version", "4.2"}}));
  // An app whose version the identity does not know sends none.
  installMainBundle(device_, ns::Dictionary{{"CFBundleIdentifier", "com.tavrix.Quillbox"}}, "Unversioned");
  // A new identity is made after the bundle changes, in the same order as above. The provider is
  // the one from before: its block looks up the app at each call, so it gives the new answer
  // without being created again.
  MSRMeasurementSetSharedInstanceForTesting(MSRMeasurementForTesting(
      true, MSRIdentity::initWithPersistedConfig(MSRPersistedConfig::initWithSuiteName("identity"))));
  // The app_version key is left out altogether, not sent as an empty string.
  EXPECT_EQ(
      provider->block()(),
      ns::Value(ns::Dictionary{{"platform", "ios"}, {"package_name", "com.tavrix.Quillbox"}, {"zmp_version", 101600}}));

  creator = MSRPEventEditingModuleCreatorForTesting(*engine, u"internal.logger");
  ASSERT_TRUE(creator);
  auto logger = MSRPDynamicCast<MSRPMessageLogger>(creator());
  ASSERT_NE(logger, nullptr);
  EXPECT_NE(logger->logger(), nullptr);
}

// A program that fails to load leaves no engine, and the rest of the
// configuration, data controls included, still applies.
TEST_F(RemoteConfigEventEditingTest, AFailedLoadDropsTheEngineAndReadsTheDataControls) {
  // An empty program still yields an engine, so there is one to lose when the broken program
  // arrives.
  ASSERT_TRUE(apply(appConfig(setting("measurement.upload.interval", "60000") +
                              "dynamic_event_editing { } data_controls { field_1: \"user_id\" }")));
  ASSERT_NE(remoteConfig_->eventEditing(), nullptr);

  monitor_.clear();
  ASSERT_TRUE(
      apply(appConfig(setting("measurement.upload.interval", "90000") + kBrokenProgram +
                      "data_controls { field_1: \"device_model\" } data_controls { field_1: \"os_version\" }")));
  EXPECT_TRUE(monitor_.contains(29026));
  EXPECT_FALSE(monitor_.contains(29027));
  EXPECT_EQ(remoteConfig_->eventEditing(), nullptr);
  // The new list replaces the old one: user_id from the first configuration is gone.
  EXPECT_EQ(remoteConfig_->dataControls(), (std::vector<std::string>{"device_model", "os_version"}));
  EXPECT_EQ(remoteConfig_->uploadingInterval(), 90.0);

  // A later launch reads the same data controls from the stored
  // configuration.
  EXPECT_EQ(configChild(device_, {"remote-config", kAppID}),
            (std::vector<std::string>{"-1", "1800", "device_model,os_version", "open"}));
}

}  // namespace
}  // namespace msr_testing
