// The persisted configuration on a real device, over both stores: every
// property, the delayed synchronisation on the virtual clock, the midnight
// offset and the switch between stores across launches of the
// configuration child.
#include <cstring>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Storage/MSRPersistedConfig.h"
#include "Libraries/Measurement/Storage/MSRPersistentDictionary.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Libraries/Measurement/Storage/testing/MSRRemoteConfigTesting.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/UserDefaults.h"

namespace msr_testing {
namespace {

// Puts the common prefix before a property's short name. The tests use the result to write to the
// store, or to look into it and its file, past the property's own accessors.
std::string key(const std::string& name) { return "/zorori/measurement/" + name; }

// Makes an absent optional comparable: it becomes the null value, which is what the table below
// lists as the absent reading of texts, objects and dictionaries.
template <class T>
ns::Value valueOf(const std::optional<T>& value) {
  return value ? ns::Value(*value) : ns::Value();
}

enum class Store { Defaults, PropertyList };

const char* nameOf(Store store) { return store == Store::Defaults ? "defaults suite" : "property list"; }

class PersistedConfigTest : public ConfigTest {
 protected:
  // A configuration of `suite` over the store asked for.
  static std::shared_ptr<MSRPersistedConfig> make(const std::string& suite, Store store = Store::Defaults) {
    // The store is picked by this static switch and not by an argument, so it has to be set before
    // the configuration is created. It stays set afterwards: a later make() without a store turns
    // it back to the defaults suite.
    MSRAnalytics::setPersistentConfigInApplicationSupportEnabled(store == Store::PropertyList);
    auto config = MSRPersistedConfig::initWithSuiteName(suite);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a null configuration is
    // recorded as a failure and still returned.
    EXPECT_TRUE(config);
    return config;
  }
  // The file the store of `suite` keeps.
  static std::string fileOf(const std::string& suite, Store store) {
    return store == Store::Defaults ? MSRPreferencesPlistPath(suite) : MSRApplicationSupportPlistPath(suite);
  }
  // Judges by the type of the store object in use. The static switch would not do, as it can
  // already name the store of the next launch while this configuration stays on its old one.
  static bool isPropertyList(const MSRPersistedConfig& config) {
    return std::dynamic_pointer_cast<MSRPersistentDictionary>(config.userDefaults()) != nullptr;
  }
  static bool excluded(const std::string& path) { return ns::FileManager::defaultManager().isExcludedFromBackup(path); }
  // Waits for what the configuration's queue holds so far.
  static void drain(MSRPersistedConfig& config) { config.boolForKey("barrier"); }
  // The synchronisation (it excludes the suite's file from backups) is due
  // exactly one second from now, not earlier.
  static void expectSynchronisationInOneSecond(MSRPersistedConfig& config, const std::string& file) {
    // Needs the virtual clock. The two steps add up to one second, 0.999 + 0.001. Draining after
    // each one lets work that has come due run before the check; otherwise the first check could
    // pass merely because the queue had not got there yet.
    ns::Clock::advance(0.999);
    drain(config);
    EXPECT_FALSE(excluded(file));
    ns::Clock::advance(0.001);
    drain(config);
    EXPECT_TRUE(excluded(file));
  }
  // Replaces the random source by one handing out `values`, in turn.
  static void drawing(std::vector<uint64_t> values, int* draws) {
    // The installed source keeps the raw pointer, so the counter must live for as long as draws
    // can still reach this source.
    MSRRandomSetSourceForTesting([values, draws](uint8_t* bytes, size_t count) {
      // Past the end the last value is repeated: {a, b} hands out a, b, b and so on, while the
      // counter keeps rising and shows how often the source was asked. The list must not be empty,
      // or at() throws.
      uint64_t value = values.at(std::min<size_t>(static_cast<size_t>((*draws)++), values.size() - 1));
      // A failed ASSERT returns from the lambda, so the copy below cannot write eight bytes into a
      // buffer of another size.
      ASSERT_EQ(count, sizeof value);
      std::memcpy(bytes, &value, sizeof value);
    });
  }
};

// One property of the table: how to set it, how it reads, what it reads
// while absent and what its key then holds in the store.
struct Property {
  const char* name;
  std::function<void(MSRPersistedConfig&)> set;
  std::function<ns::Value(MSRPersistedConfig&)> get;
  // Plain numbers and flags read as 0 or false while absent; optional properties read as the null
  // value, which keeps "not set" apart from a stored 0 or false.
  ns::Value absent;
  // One expectation serves the getter, the store's object and the file, so it has to compare equal
  // in all three places. A flag reads as true and is expected as 1, which relies on ns::Value
  // holding the two equal.
  ns::Value stored;
};

// Builds the table with one helper per accessor signature. Names must be distinct, because the
// test compares the number of rows with the number of keys in the file. A property added to the
// configuration is covered once it has a row here.
std::vector<Property> properties() {
  using C = MSRPersistedConfig;
  // The lambdas capture by copy, since they are called long after this helper has returned.
  auto real = [](const char* name, void (C::*set)(double), double (C::*get)(), double value) {
    return Property{name, [=](C& c) { (c.*set)(value); }, [=](C& c) { return ns::Value((c.*get)()); }, 0.0, value};
  };
  // int64_t is long on some platforms and long long on others; the cast settles which ns::Value
  // constructor is taken.
  auto integer = [](const char* name, void (C::*set)(int64_t), int64_t (C::*get)(), int64_t value) {
    return Property{name, [=](C& c) { (c.*set)(value); },
                    [=](C& c) { return ns::Value(static_cast<long long>((c.*get)())); }, 0, value};
  };
  // The setter lambda keeps the pointer and builds the string when it is called, so the text must
  // outlive the table. String literals do.
  auto text = [](const char* name, void (C::*set)(const std::optional<std::string>&),
                 std::optional<std::string> (C::*get)(), const char* value) {
    return Property{name, [=](C& c) { (c.*set)(std::string(value)); }, [=](C& c) { return valueOf((c.*get)()); },
                    ns::Value(), value};
  };
  // For properties whose getter hands out an optional value. A row can therefore store false, as
  // allow_personalized_ads does, and still be told from one that was not set.
  auto object = [](const char* name, void (C::*set)(const std::optional<ns::Value>&),
                   std::optional<ns::Value> (C::*get)(), ns::Value value) {
    return Property{name, [=](C& c) { (c.*set)(value); }, [=](C& c) { return valueOf((c.*get)()); }, ns::Value(),
                    value};
  };
  // Sets true and expects 1, the number a flag is kept as in the store.
  auto flag = [](const char* name, void (C::*set)(bool), bool (C::*get)()) {
    return Property{name, [=](C& c) { (c.*set)(true); }, [=](C& c) { return ns::Value((c.*get)()); }, false, 1};
  };
  // An array inside a dictionary, so that nested containers have to survive the way through the
  // file too.
  ns::Dictionary parameters{{"currency", "EUR"}, {"items", ns::Array{1, 2}}};
  // The timestamps run from 1.7e9 to 1.7e9 + 7 in steps of a second, so a getter wired to another
  // timestamp's key returns a wrong number. Two rows are written out as Property because their
  // accessors fit none of the helpers: one sets a string but reads back an untyped value, the
  // other takes a dictionary.
  return {
      real("last_delete_stale", &C::setLastDeleteStaleBundlesTimestamp, &C::lastDeleteStaleBundlesTimestamp, 1.7e9),
      object("is_search_ad_campaign", &C::setSearchAdCampaignValue, &C::searchAdCampaignValue, true),
      real("search_ad_last_attempt_timestamp", &C::setLastSearchAdLookUpTimestamp, &C::lastSearchAdLookUpTimestamp,
           1.7e9 + 1),
      integer("search_ad_number_of_retries", &C::setSearchAdRetryCount, &C::searchAdRetryCount, 3),
      text("app_instance_id", &C::setAppInstanceID, &C::appInstanceID, "0123456789abcdef0123456789abcdef"),
      text("zmp_app_id", &C::setAppIDFromZMP, &C::appIDFromZMP, "1:123:ios:abc"),
      text("rivar_app_id", &C::setAppIDFromRiVar, &C::appIDFromRiVar, "riv-1"),
      text("hashed_idfa", &C::setHashedResettableDeviceID, &C::hashedResettableDeviceID, "hash"),
      text("diversion_key", &C::setDiversionKey, &C::diversionKey, "diversion"),
      real("last_backoff", &C::setLastBackoffTimestamp, &C::lastBackoffTimestamp, 1.7e9 + 2),
      real("last_successful_upload", &C::setLastSuccessfulUploadTimestamp, &C::lastSuccessfulUploadTimestamp,
           1.7e9 + 3),
      real("last_failed_upload", &C::setLastFailedUploadTimestamp, &C::lastFailedUploadTimestamp, 1.7e9 + 4),
      text("app_version", &C::setAppVersion, &C::appVersion, "2.4.1"),
      text("os_version", &C::setOSVersion, &C::osVersion, "17.2"),
      real("last_monitor_data_sampled_timestamp", &C::setLastMonitorDataSampledTimestamp,
           &C::lastMonitorDataSampledTimestamp, 1.7e9 + 5),
      integer("first_open_timestamp_ms", &C::setFirstOpenTimestampMilliseconds, &C::firstOpenTimestampMilliseconds,
              1700000000123),
      Property{"last_modified_since_key",
               [](C& c) { c.setConfigServerLastModifiedString(std::string("Wed, 21 Oct 2015 07:28:00 GMT")); },
               [](C& c) { return valueOf(c.configServerLastModifiedString()); }, ns::Value(),
               "Wed, 21 Oct 2015 07:28:00 GMT"},
      text("config_etag", &C::setConfigServerETag, &C::configServerETag, "\"33a64df5\""),
      object("load_timestamp", &C::setLoadTimestampValue, &C::loadTimestampValue, 1.7e9 + 6),
      object("allow_personalized_ads", &C::setAllowPersonalizedAds, &C::allowPersonalizedAds, false),
      text("dozaveve_feature_rollouts", &C::setDozaveveFeatureRollouts, &C::dozaveveFeatureRollouts, "rollout=1"),
      object("deep_link_retrieval_complete", &C::setDeferredDeepLinkRetrievalComplete,
             &C::deferredDeepLinkRetrievalComplete, true),
      integer("deep_link_retry_count", &C::setDeferredDeepLinkRetryCount, &C::deferredDeepLinkRetryCount, 2),
      flag("set_last_advertising_id_reset", &C::setShouldSetLastAdvertisingIDResetUserProperty,
           &C::shouldSetLastAdvertisingIDResetUserProperty),
      flag("unmatched_first_open", &C::setUnmatchedFirstOpenWithoutIDFA, &C::unmatchedFirstOpenWithoutIDFA),
      object("previous_first_open_count", &C::setPreviousFirstOpenCount, &C::previousFirstOpenCount, 4),
      real("last_engagement_end", &C::setLastSessionActivityClockTime, &C::lastSessionActivityClockTime, 1.7e9 + 7),
      integer("session_number", &C::setSessionNumber, &C::sessionNumber, 12),
      Property{"default_event_parameters", [=](C& c) { c.setDefaultEventParameters(parameters); },
               [](C& c) { return valueOf(c.defaultEventParameters()); }, ns::Value(), parameters},
      integer("last_uploaded_event_millis", &C::setLastUploadedEventTimestampMillis,
              &C::lastUploadedEventTimestampMillis, 1700000000456),
      integer("skan_evaluation_event_time_millis", &C::setSKANEvaluationEventTimeMillis,
              &C::SKANEvaluationEventTimeMillis, 1700000000789),
      integer("skan_evaluation_update_backoff_millis", &C::setSKANEvaluationUpdateBackoffMillis,
              &C::SKANEvaluationUpdateBackoffMillis, 86400000),
  };
}

TEST_F(PersistedConfigTest, EveryPropertyIsKeptUnderItsKeyInEitherStore) {
  for (Store store : {Store::Defaults, Store::PropertyList}) {
    SCOPED_TRACE(nameOf(store));
    // A suite for each store. Values are carried along when a suite changes its store, so with a
    // shared name the second pass would find the first one's values where it expects absent ones.
    const std::string suite = std::string("properties ") + nameOf(store);
    auto config = make(suite, store);
    EXPECT_EQ(isPropertyList(*config), store == Store::PropertyList);
    for (const auto& p : properties()) {
      SCOPED_TRACE(p.name);
      // Read before the row's own setter runs, but after those of the rows above, so this also
      // shows that no earlier setter wrote to this key.
      EXPECT_EQ(p.get(*config), p.absent);
      p.set(*config);
      EXPECT_EQ(p.get(*config), p.stored);
      EXPECT_EQ(valueOf(config->userDefaults()->objectForKey(key(p.name))), p.stored);
    }
    // Released first, so that what follows is answered from the file and not by the object that
    // wrote it.
    config.reset();

    // A second reader of the file, then a new configuration over it.
    auto file = plistutilDictionary(fileOf(suite, store));
    ASSERT_TRUE(file);
    auto again = make(suite, store);
    for (const auto& p : properties()) {
      SCOPED_TRACE(p.name);
      // A missing key is compared as the null value, which gives a readable failure instead of a
      // null dereference.
      const ns::Value* inFile = file->find(key(p.name));
      EXPECT_EQ(inFile ? *inFile : ns::Value(), p.stored);
      EXPECT_EQ(p.get(*again), p.stored);
    }
    EXPECT_EQ(file->size(), properties().size()) << "nothing else was written";
  }
}

TEST_F(PersistedConfigTest, OddValuesReadAsTheirKindAllows) {
  auto config = make("odd");
  // Goes past the typed setter to put a string under a number's key. The typed readers answer 0
  // and do not parse "12", while numberForKey hands back what is stored, string or not.
  config->setString(std::string("12"), key("session_number"));
  EXPECT_EQ(config->sessionNumber(), 0) << "a string is no number";
  EXPECT_EQ(config->int64ForKey(key("session_number")), 0);
  EXPECT_EQ(config->numberForKey(key("session_number")), ns::Value("12"));

  // The valid value goes in first, so that the refused string and the refused none can both be
  // seen to leave it alone. For this property none does not remove, unlike for the app instance ID
  // below.
  config->setSearchAdCampaignValue(ns::Value(true));
  config->setSearchAdCampaignValue(ns::Value("yes"));
  config->setSearchAdCampaignValue(std::nullopt);
  EXPECT_EQ(config->searchAdCampaignValue(), ns::Value(true)) << "only numbers are taken";

  config->setNumber(ns::Value(5), key("last_modified_since_key"));
  EXPECT_EQ(config->configServerLastModifiedString(), ns::Value(5)) << "read without a kind check";

  // The flag's own setter stores 1, yet 7 reads as true as well.
  config->setInt64(7, key("unmatched_first_open"));
  EXPECT_TRUE(config->unmatchedFirstOpenWithoutIDFA());
  // Removal is tried with nothing stored and again with a value present.
  config->setAppInstanceID(std::nullopt);
  config->setAppInstanceID(std::string("id"));
  config->setAppInstanceID(std::nullopt);
  EXPECT_FALSE(config->appInstanceID()) << "none removes";

  EXPECT_EQ(config->int64ForKey(""), 0);
  EXPECT_FALSE(config->stringForKey(""));
  // The log is not cleared in this test, so this also requires that none of the odd values above
  // was logged.
  EXPECT_TRUE(loggedCodes().empty()) << "an empty key never reaches the store";
}

TEST_F(PersistedConfigTest, TheMeasurementEnabledStateIsInTheAppsOwnDefaultsAtOnce) {
  for (Store store : {Store::Defaults, Store::PropertyList}) {
    SCOPED_TRACE(nameOf(store));
    auto config = make(std::string("enabled ") + nameOf(store), store);
    // The application's own domain is shared by both passes. The first leaves 1 there, so 2 has to
    // be really written in the second as well.
    config->setMeasurementEnabledState(2);
    // The file of the application's domain, the same one whichever store the configuration uses.
    const std::string standardFile = MSRPreferencesPlistPath(ns::UserDefaults::applicationDomainName());
    EXPECT_EQ(ns::readDictionaryFile(standardFile)->find(key("measurement_enabled_state"))->integerValue(), 2);
    // The state must not also land in the suite's store, where it could drift from the
    // application's copy.
    EXPECT_FALSE(config->userDefaults()->objectForKey(key("measurement_enabled_state")));

    // Where the analytics switch writes it.
    ns::UserDefaults::standardUserDefaults()->setInteger(1, key("measurement_enabled_state"));
    EXPECT_EQ(config->measurementEnabledState(), 1);
  }
}

TEST_F(PersistedConfigTest, ABurstOfWritesEndsInOneSynchronisationASecondAfterItsLast) {
  // The virtual clock is in place before the configuration exists, so that its delay is counted on
  // it.
  ns::Clock::useVirtual(ns::Date(1000));
  auto config = make("burst");
  const std::string file = fileOf("burst", Store::Defaults);
  // 200 writes within half a second.
  for (int i = 0; i < 200; ++i) {
    // No step before the first write, so the 199 steps of 0.0025 s put the last write at 0.4975 s.
    // The early check then falls at 1.4965 s: a delay counted from the first write would have
    // ended by then, one counted from the last has not.
    if (i > 0) ns::Clock::advance(0.0025);
    config->setSessionNumber(i);
  }
  ASSERT_TRUE(exists(file)) << "each write is in the file at once";
  // The synchronisation waits for a second without writes, though the
  // first write is a second old by then.
  expectSynchronisationInOneSecond(*config, file);
  EXPECT_EQ(plistutilDictionary(file), (ns::Dictionary{{key("session_number"), 199}}));
}

TEST_F(PersistedConfigTest, ASynchronisationAskedForOnTheMainThreadIsMadeASecondLater) {
  ASSERT_TRUE(dispatch::isMainThread());
  ns::Clock::useVirtual(ns::Date(1000));
  // Creates the file without the configuration, so that no write of its own has a synchronisation
  // pending. The one observed below can then come only from synchronizeToDisk().
  MSRUserDefaults("main").setObject(ns::Value(1), key("session_number"));
  auto config = make("main");
  const std::string file = fileOf("main", Store::Defaults);
  config->synchronizeToDisk();
  // On the main thread the request must return without having done the work.
  EXPECT_FALSE(excluded(file));
  expectSynchronisationInOneSecond(*config, file);
}

TEST_F(PersistedConfigTest, AReleasedConfigurationDropsItsPendingSynchronisation) {
  ns::Clock::useVirtual(ns::Date(1000));
  auto config = make("released");
  config->setSessionNumber(1);
  // A released configuration can no longer be drained, so a second one is made to wait on.
  auto barrier = make("barrier");
  config.reset();
  ns::Clock::advance(1.0);
  drain(*barrier);
  // The write itself put the file there at once; what must be missing is the exclusion from
  // backups.
  EXPECT_FALSE(excluded(fileOf("released", Store::Defaults)));
}

TEST_F(PersistedConfigTest, TheMidnightOffsetIsDrawnOnceAndKeptAcrossLaunches) {
  // Milliseconds in a day: 24 * 60 * 60 * 1000.
  constexpr uint64_t kDay = 86400000;
  struct Case {
    Store store;
    uint64_t draw;  // a draw the unbiased reduction keeps as it is, modulo a day
    // In seconds, the draw modulo a day divided by 1000: 12345678 ms gives 12345.678, and the
    // largest remainder, 86399999 ms, stays just below a day. The case of 0.0 shows that a stored
    // zero counts as an offset and is not drawn again.
    double offset;
  } cases[] = {
      {Store::Defaults, kDay * 1000000 + 12345678, 12345.678},
      {Store::PropertyList, kDay * 1000000 + kDay - 1, 86399.999},
      {Store::Defaults, kDay * 1000000, 0.0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::string suite = "midnight " + std::to_string(++n);
    int draws = 0;
    // The spare 1 is handed out if the source is asked again, and the count would then be 2.
    drawing({c.draw, 1}, &draws);
    auto config = make(suite, c.store);
    EXPECT_EQ(config->midnightOffset(), c.offset);
    EXPECT_EQ(config->midnightOffset(), c.offset);
    EXPECT_EQ(draws, 1);
    config.reset();
    // The scripted source exists in this process only, so the child can print the same offset only
    // by reading what was stored.
    EXPECT_EQ(child({"midnight", suite}), std::vector<std::string>{ns::format("%.3f", c.offset)});
  }

  // A stored value that is not a number is replaced by a fresh draw.
  int draws = 0;
  drawing({kDay * 1000000 + 1000}, &draws);
  // The first case's suite, which holds 12345.678 until the string replaces it.
  auto config = make("midnight 1");
  config->setString(std::string("noon"), key("midnight_offset"));
  EXPECT_EQ(config->midnightOffset(), 1.0);
  // The fresh draw, 1000 ms, has also taken the string's place in the store.
  EXPECT_EQ(config->doubleForKey(key("midnight_offset")), 1.0);
  config.reset();

  // So is a number no draw gives, and the next launch reads the new one.
  for (double stored : {1e300, -1e300, -1.0, 86400.0}) {
    // Valid offsets run from 0 up to, but not including, 86400. The values -1.0 and 86400.0 lie
    // just outside, and 1e300 of either sign is far beyond what a 64-bit integer can hold.
    SCOPED_TRACE(stored);
    const std::string suite = "midnight " + std::to_string(++n);
    drawing({kDay * 1000000 + 2500}, &draws);
    auto damaged = make(suite);
    damaged->setDouble(stored, key("midnight_offset"));
    EXPECT_EQ(damaged->midnightOffset(), 2.5);
    damaged.reset();
    EXPECT_EQ(child({"midnight", suite}), std::vector<std::string>{"2.500"});
  }

  // The real source, in a launch of its own.
  double offset = std::stod(child({"midnight", "midnight real"}).at(0));
  EXPECT_GE(offset, 0.0);
  EXPECT_LT(offset, 86400.0);
  // The offset is a whole number of milliseconds, so three decimals carry it from one launch to
  // the next without loss.
  EXPECT_EQ(child({"midnight", "midnight real"}), std::vector<std::string>{ns::format("%.3f", offset)});
}

TEST_F(PersistedConfigTest, AStoreSwitchTakesEffectAtTheNextLaunchAndCarriesEveryValueBothWays) {
  const std::string suite = "com.zorori.zmp.measurement";
  const std::string defaultsFile = fileOf(suite, Store::Defaults), listFile = fileOf(suite, Store::PropertyList);
  // The first two are written before the first switch, the etag between the two switches, so the
  // way back has to carry a value that the defaults suite did not hold before.
  const std::string instance = key("app_instance_id"), version = key("app_version"), etag = key("config_etag");

  // A launch before any configuration was fetched keeps the defaults suite.
  EXPECT_EQ(child({"write", suite, instance + "=one", version + "=1.0"}), std::vector<std::string>{"defaults"});
  // Not made with make(), which would set the switch itself; here the fetched configuration has to
  // decide it.
  auto config = MSRPersistedConfig::initWithSuiteName(suite);
  // A write is what makes the configuration look at the fetched flag.
  config->setSessionNumber(3);
  EXPECT_TRUE(config->shouldCheckConfigStoreMigrationFlag()) << "the default configuration decides nothing";
  EXPECT_FALSE(exists(MSRPreferencesPlistPath("MSRAnalyticsSuiteName")));

  // This launch fetched a configuration asking for the property list: its
  // next write records the choice, its own store stays.
  MSRMeasurementSetRemoteConfigForTesting(MSRRemoteConfigWithPersistentConfigFlagForTesting(true));
  config->setSessionNumber(4);
  EXPECT_FALSE(config->shouldCheckConfigStoreMigrationFlag());
  EXPECT_TRUE(MSRAnalytics::persistentConfigInApplicationSupportEnabled());
  EXPECT_FALSE(isPropertyList(*config));
  config.reset();

  EXPECT_EQ(child({"read", suite, instance, version}), (std::vector<std::string>{"plist", "one", "1.0"}));
  EXPECT_FALSE(exists(defaultsFile)) << "the suite's domain is gone";
  // Asked through a new store object as well, since a deleted file alone would not show that the
  // values are gone from the defaults.
  EXPECT_FALSE(MSRUserDefaults(suite).objectForKey(instance));
  EXPECT_EQ(plistutilDictionary(listFile),
            (ns::Dictionary{{instance, "one"}, {version, "1.0"}, {key("session_number"), 4}}));

  // And back, once a fetched configuration says no.
  EXPECT_EQ(child({"write", suite, etag + "=tag"}), std::vector<std::string>{"plist"});
  MSRMeasurementSetRemoteConfigForTesting(MSRRemoteConfigWithPersistentConfigFlagForTesting(false));
  // The switch still names the property list here. The refusal just set is taken up by the write
  // below, so this object keeps the list to its end.
  config = MSRPersistedConfig::initWithSuiteName(suite);
  EXPECT_TRUE(isPropertyList(*config));
  config->setSessionNumber(5);
  EXPECT_FALSE(MSRAnalytics::persistentConfigInApplicationSupportEnabled());
  config.reset();

  EXPECT_EQ(child({"read", suite, instance, version, etag}),
            (std::vector<std::string>{"defaults", "one", "1.0", "tag"}));
  EXPECT_FALSE(exists(listFile));
  // Session number 5 was written to the list after the refusal was recorded, and is carried over
  // with the rest.
  EXPECT_EQ(plistutilDictionary(defaultsFile),
            (ns::Dictionary{{instance, "one"}, {version, "1.0"}, {key("session_number"), 5}, {etag, "tag"}}));
}

TEST_F(PersistedConfigTest, ADictionaryWithANullInsideIsRefusedAndTheOldOneKept) {
  struct Case {
    Store store;
    bool monitor27002;  // else the store's own warning 43003
  } cases[] = {{Store::Defaults, true}, {Store::PropertyList, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.store));
    auto config = make(std::string("parameters ") + nameOf(c.store), c.store);
    // A valid dictionary goes in first, so that a refusal can be told from a removal.
    config->setDefaultEventParameters(ns::Dictionary{{"p", 1}});
    // Cleared after the valid write, so that the first message found below belongs to the refused
    // one.
    monitor_.clear();
    clearLog();
    config->setDefaultEventParameters(ns::Dictionary{{"p", 2}, {"bad", ns::Value()}});
    EXPECT_EQ(config->defaultEventParameters(), (ns::Dictionary{{"p", 1}}));
    // The two stores report through different channels, and the other channel must stay silent.
    EXPECT_EQ(monitor_.contains(27002), c.monitor27002);
    EXPECT_EQ(logged(43003), !c.monitor27002);
    if (c.monitor27002) {
      EXPECT_EQ(monitor_.messages().at(0).level, 1);
      EXPECT_EQ(monitor_.messages().at(0).message, "Unsupported value passed in dictionary");
    }
    // Released before the file is read, to show that the old dictionary was kept on disk and not
    // just in memory.
    config.reset();
    EXPECT_EQ(plistutilDictionary(fileOf(std::string("parameters ") + nameOf(c.store), c.store)),
              (ns::Dictionary{{key("default_event_parameters"), ns::Dictionary{{"p", 1}}}}));
  }
}

TEST_F(PersistedConfigTest, NoConfigurationWithoutAName) {
  EXPECT_FALSE(MSRPersistedConfig::initWithSuiteName(""));
  auto shared = MSRPersistedConfig::sharedInstance();
  ASSERT_TRUE(shared);
  // Compares the pointers: both calls must hand out the same object.
  EXPECT_EQ(shared, MSRPersistedConfig::sharedInstance());
  EXPECT_EQ(shared->name(), "com.zorori.zmp.measurement");
}

}  // namespace
}  // namespace msr_testing
