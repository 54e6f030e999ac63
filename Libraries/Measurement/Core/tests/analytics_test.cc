// The analytics interface on a temporary device with the real engine and
// database: start, enablement, consent, reset, listeners, user properties,
// the engine's event entry (default parameters, interceptor, listeners) and
// purchases. Events are observed through a log-event listener: it hears of
// each event after the engine's worker queue handled it.
#include <gtest/gtest.h>

#include <thread>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRIdentifiers.h"
#include "Libraries/Measurement/Core/VOZIzizuzove.h"
#include "Libraries/Measurement/Core/testing/MSRAnalyticsTesting.h"
#include "Libraries/Measurement/Reporters/MSRInAppPurchaseTransactionReporter.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Platform/Runtime/Runtime.h"

namespace {

using msr_testing::ConfigTest;

constexpr const char* kAppID = "1:123:ios:abc";

// What the listener heard, in order.
class Heard {
 public:
  void add(std::shared_ptr<MSREvent> event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::shared_ptr<MSREvent>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Takes no lock itself, because events() does; locking here as well would block forever on a
  // mutex that is not recursive.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event->name());
    return out;
  }
  // Gives the first event of that name, or null when none was heard, so callers assert on the
  // result before using it.
  std::shared_ptr<MSREvent> named(const std::string& name) const {
    for (const auto& event : events())
      if (event->name() == name) return event;
    return nullptr;
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MSREvent>> events_;
};

// Each test begins as if nothing had been started, chosen or stored, and leaves the process that
// way for the next.
class AnalyticsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    forget();
    // These two settings are persisted, so forgetting the shared objects does not clear them; they
    // are reset by hand.
    MSRPersistedConfig::sharedInstance()->setMeasurementEnabledState(0);
    MSRPersistedConfig::sharedInstance()->setDefaultEventParameters(std::nullopt);
    logTag_ = MSRMeasurement::monitor()->logTag();
  }
  void TearDown() override {
    forget();
    // Start takes the options' tag for the process's one monitor.
    MSRMeasurement::monitor()->setLogTag(logTag_);
    // Needed by the test that switches to the virtual clock. Without it later tests would run on a
    // clock that nobody advances.
    ns::Clock::useReal();
    ConfigTest::TearDown();
  }
  // Besides the shared engine and the consent this clears the retry count and the ID a reset has
  // chosen, which would otherwise carry over into the next test's answers.
  static void forget() {
    MSRAnalyticsResetForTesting();
    MSRMeasurementForgetSharedInstanceForTesting();
    MSRAnalytics::clearConsent();
    MSRAnalytics::setResetRetryCount(0);
    MSRAnalytics::setAppInstanceIDAfterReset(std::nullopt);
  }

  // Returns after the analytics work is done, so a caller can look at the engine straight away.
  // The options are taken by value and moved on.
  static void start(ns::Dictionary options = {}, const std::string& origin = "fa") {
    MSRAnalytics::startWithAppID(kAppID, origin, MSRAnalyticsStartOptions{std::move(options), nullptr});
    MSRAnalyticsWaitForTesting();
  }
  // The monitor comes second because the analytics work reports to it; a test that checks codes
  // needs both.
  static void wait() {
    MSRAnalyticsWaitForTesting();
    MSRMonitorWaitForTesting();
  }
  static std::string databaseFile() { return MSRApplicationSupportFilePath(MSRMeasurement::kDatabaseName); }
  // Reads the file with a separate sqlite run and gives the count as text, which is why the tests
  // compare with "1".
  static std::string purchaseRows() {
    return msr_testing::sqlite(databaseFile(), "SELECT COUNT(*) FROM purchase_transactions;");
  }
  void listen() {
    // The listener shares ownership of the record, so an event that arrives while the fixture is
    // being taken down still has a valid place to go.
    MSRAnalytics::addLogEventListener([heard = heard_](std::shared_ptr<MSREvent> event) { heard->add(event); });
  }
  // A missing parameter reads as "(none)", which keeps it apart from one that is there with an
  // empty value.
  static std::string text(const MSREvent& event, const std::string& name) {
    auto found = event.parameters().find(name);
    return found == event.parameters().end() ? "(none)" : found->second.description();
  }
  static std::string suitePlist() { return "App/Library/Preferences/MSRAnalyticsSuiteName.plist"; }

  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();

  std::string logTag_;
};

class MSRAnalyticsTest : public AnalyticsTest {};
class MSRMeasurementEntryTest : public AnalyticsTest {};

// Four threads log 25 events each before any start. The calls have to be kept, stamped in the
// order they came, and run once the engine exists.
TEST_F(MSRAnalyticsTest, EventsFromSeveralThreadsBeforeStartRunAfterItInCallOrder) {
  listen();
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        MSRAnalytics::logEventWithOrigin("app", "thread_" + std::to_string(t),
                                         ns::Dictionary{{"i", ns::Value(i)}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // An empty block on the queue gives anything that could already run the chance to do so; without
  // it the check for "nothing heard" could pass merely by being early.
  MSRAnalytics::queue()->sync([] {});
  EXPECT_TRUE(heard_->events().empty()) << "nothing runs before start";
  EXPECT_FALSE(MSRMeasurement::hasSharedInstance());

  start();
  ASSERT_TRUE(MSRMeasurement::hasSharedInstance());
  auto events = heard_->events();
  // The start's own events (first-open engagement) aside.
  std::erase_if(events, [](const auto& e) { return e->name().empty() || e->name()[0] == '_'; });
  // 4 times 25 gives 100. The count is asserted first because the loop below relies on the
  // remaining names having the form "thread_N".
  ASSERT_EQ(events.size(), size_t{kThreads * kEach});
  // Holds, for each thread, the number its next event must carry.
  std::vector<int> next(kThreads, 0);
  for (size_t k = 0; k < events.size(); ++k) {
    // Equal timestamps are allowed, since two calls can fall on the same instant. Going backwards
    // is not.
    if (k > 0) { EXPECT_GE(events[k]->timestamp(), events[k - 1]->timestamp()) << "timestamps rise in call order"; }
    // "thread_" has 7 characters, so "thread_3" leaves "3".
    int thread = std::stoi(events[k]->name().substr(7));
    // The threads may interleave in any way, but within one thread the numbers must run 0, 1, 2
    // and so on. A lost, doubled or swapped event breaks the run.
    EXPECT_EQ(text(*events[k], "i"), std::to_string(next[thread]++)) << "each thread's events in its order";
    EXPECT_EQ(events[k]->origin(), "app");
  }
}

TEST_F(MSRAnalyticsTest, StartRunsOnceAndStepsBeforeItAtEveryCall) {
  start(ns::Dictionary{{"app_measurement_log_tag", ns::Value("[Tag]")}});
  auto engine = MSRMeasurement::sharedInstance();
  ASSERT_TRUE(engine);
  EXPECT_EQ(MSRMeasurement::monitor()->logTag(), "[Tag]");
  EXPECT_EQ(MSRIdentity::sharedInstance()->appIDFromZMP(), kAppID);
  EXPECT_TRUE(MSRAnalytics::isAnalyticsEnabled());
  EXPECT_EQ(MSRIdentifiers::sharedInstance()->origin(), "fa");
  // The first start has reported its own codes. They are cleared so that what follows comes from
  // the second start.
  monitor_.clear();
  // The second start brings another app ID and a tag that is a number. The bad tag is reported as
  // 25030, while the engine and the first app ID stay as they were.
  MSRAnalytics::startWithAppID("1:999:ios:other", "fa",
                               MSRAnalyticsStartOptions{ns::Dictionary{{"app_measurement_log_tag", ns::Value(7)}}, nullptr});
  wait();
  EXPECT_TRUE(monitor_.contains(25030)) << "the tag step runs again";
  EXPECT_FALSE(monitor_.contains(25020)) << "the once-only steps do not";
  EXPECT_EQ(MSRMeasurement::sharedInstance(), engine);
  EXPECT_EQ(MSRIdentity::sharedInstance()->appIDFromZMP(), kAppID);
}

TEST_F(MSRAnalyticsTest, StartStopsForAnOlderLibraryOrAForeignOrigin) {
  struct Case {
    const char* what;
    const char* registered;
    const char* origin;
    int64_t code;
  } cases[] = {
      {"an older analytics library", "DODIVoveveda", "fa", 25029},
      {"the facade present, origin am", "VOZIzizuzove", "am", 25026},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The mere presence of a class with this name in the runtime is what start reacts to; the
    // registered class has no behaviour of its own.
    rt::registerClass(std::make_shared<rt::Class>(c.registered));
    monitor_.clear();
    start({}, c.origin);
    // Taken out before the checks, so that the class of one case cannot stop the start of the
    // next.
    rt::unregisterClass(c.registered);
    EXPECT_TRUE(monitor_.contains(c.code));
    // The code alone would not prove much: the start must also have ended before it made an
    // engine.
    EXPECT_FALSE(MSRMeasurement::hasSharedInstance());
  }
}

// Deactivation from the options outranks the switch. The choice is stored all the same, and the
// stored state and the effective state are checked separately.
TEST_F(MSRAnalyticsTest, EnablingWhileDeactivatedPersistsTheChoiceAndStaysOff) {
  start(ns::Dictionary{{"DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED", ns::Value(true)}});
  EXPECT_TRUE(MSRAnalytics::isAnalyticsCollectionDeactivated());
  MSRAnalytics::setAnalyticsEnabled(true, true);
  wait();
  // SetUp left this at 0, so the 1 was written by the call above, although collection stays off.
  EXPECT_EQ(MSRPersistedConfig::sharedInstance()->measurementEnabledState(), 1);
  EXPECT_FALSE(MSRAnalytics::isAnalyticsEnabled());
  EXPECT_FALSE(MSRMeasurement::sharedInstance()->isEnabled());
}

TEST_F(MSRAnalyticsTest, UserPropertyOriginsUpTo32Characters) {
  start();
  for (size_t length : {size_t{32}, size_t{33}}) {
    SCOPED_TRACE(length);
    monitor_.clear();
    MSRAnalytics::setInternalUserProperty(ns::Value("v"), "prop", std::string(length, 'o'));
    MSRMonitorWaitForTesting();
    // One comparison covers both sides of the limit: no code at 32 characters, and the code at 33.
    EXPECT_EQ(monitor_.contains(25005), length == 33);
  }
}

// A public property's string value is checked as an analytics value: 1 to
// 36 characters are stored with origin "app"; longer ones give the error
// event 7; an empty one is dropped silently.
TEST_F(MSRAnalyticsTest, PublicUserPropertyStringsAreStoredUpTo36Characters) {
  start();
  MSRAnalytics::setAnalyticsEnabled(true);
  wait();
  struct Case {
    const char* name;
    std::string value;
    bool stored;
  } cases[] = {
      {"tier", "gold", true},
      {"longest", std::string(36, 'x'), true},
      {"too_long", std::string(37, 'x'), false},
      {"empty", "", false},
  };
  // All four values are set before the single wait; the rows are then looked up by name, so the
  // cases do not disturb each other.
  for (const auto& c : cases) MSRAnalytics::setUserPropertyString(ns::Value(c.value), c.name);
  wait();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string row = msr_testing::sqlite(databaseFile(), "SELECT origin FROM user_attributes WHERE name = '" +
                                                             std::string(c.name) + "'");
    // A query with no row gives an empty string, which is what the two refused values are compared
    // with.
    EXPECT_EQ(row, c.stored ? "app" : "");
  }
  EXPECT_FALSE(monitor_.contains(13005));
  // Two of the four values are refused, yet one error event is expected. A count of 2 would mean
  // that the empty value was reported as well.
  std::string errors = msr_testing::sqlite(databaseFile(), "SELECT count(*) FROM raw_events WHERE name = '_err'");
  EXPECT_EQ(errors, "1") << "one error event, for the value too long";
}

TEST_F(MSRAnalyticsTest, ConsentIsCheckedAndRankedBySource) {
  // Only invalid values: one 25042 each, then 25041.
  MSRAnalytics::setConsent(ns::Dictionary{{"ad_storage", ns::Value("yes")}, {"analytics_storage", ns::Value(1)}});
  MSRMonitorWaitForTesting();
  auto codes = monitor_.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 25042), 2);
  ASSERT_TRUE(monitor_.contains(25041));
  // 25041 comes last because it is the verdict on the whole dictionary, given after both entries
  // were refused one by one.
  EXPECT_EQ(codes.back(), 25041);
  // A call with no valid value in it leaves the source at 100, so it cannot outrank a later one.
  EXPECT_EQ(MSRConsentSettingsUtil::consentSource(), 100);

  // The facade's source 10 is not overridden by the interface's 30.
  MSRAnalytics::setConsent(ns::Dictionary{{"ad_storage", ns::Value("granted")}}, "consent_settings_3p");
  // A lower number ranks higher. Source 10 replaces the 100 from before, and the 30 that comes
  // next cannot replace the 10.
  EXPECT_EQ(MSRConsentSettingsUtil::consentSource(), 10);
  monitor_.clear();
  MSRAnalytics::setConsent(ns::Dictionary{{"ad_storage", ns::Value("denied")}});
  MSRMonitorWaitForTesting();
  EXPECT_TRUE(monitor_.contains(25043));
  // The refused call must leave the value alone too: storage is still granted, not just still
  // attributed to source 10.
  EXPECT_FALSE(MSRConsentSettingsUtil::isAdStorageDenied());
  // What a later launch reads, with a second reader of the file.
  auto stored = msr_testing::plistutilDictionary(device_.path(suitePlist()));
  // Asserted because the lines below dereference it.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("consent_source")->integerValue(), 10);
  EXPECT_EQ(*stored->find("consent_settings_3p"), ns::Value(ns::Dictionary{{"ad_storage", ns::Value("granted")}}));
}

// No start is made here, so there is no engine to reset. Going from granted to denied has to leave
// a note for later instead.
TEST_F(MSRAnalyticsTest, AWithdrawalBeforeTheEngineIsReadyDefersTheReset) {
  MSRAnalytics::setConsent(ns::Dictionary{{"analytics_storage", ns::Value("granted")}});
  // An ID chosen before the withdrawal must not survive it, so one is planted here and looked for
  // again below.
  MSRAnalytics::setAppInstanceIDAfterReset("chosen-before");
  MSRAnalytics::setConsent(ns::Dictionary{{"analytics_storage", ns::Value("denied")}});
  auto deferred = MSRAnalytics::deferredResetOnDeniedConsent();
  ASSERT_TRUE(deferred);
  EXPECT_TRUE(deferred->boolValue());
  EXPECT_FALSE(MSRAnalytics::appInstanceIDAfterReset());
  auto stored = msr_testing::plistutilDictionary(device_.path(suitePlist()));
  ASSERT_TRUE(stored);
  // The note is in the preferences file as well as in memory, so it outlasts the process.
  EXPECT_EQ(*stored->find("deferred_consent_reset"), ns::Value(true));
}

// The record that is found sets the limit. With the third-party one the source is at most 20, so
// 30 becomes 20 and 10 stays 10. With just the other it is at most 40, so 50 becomes 40 and 30
// stays 30. With neither the stored number is used as it is.
TEST_F(MSRAnalyticsTest, PersistedConsentIsRestoredAtMost20Or40) {
  struct Case {
    const char* what;
    int64_t storedSource;
    bool thirdParty, firstParty;
    int64_t restored;
  } cases[] = {
      {"3P record, stored 30", 30, true, false, 20},
      {"3P record, stored 10", 10, true, true, 10},
      {"only the other record, stored 50", 50, false, true, 40},
      {"only the other record, stored 30", 30, false, true, 30},
      {"no record, stored 30", 30, false, false, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MSRAnalytics::clearConsent();
    if (c.firstParty) MSRAnalytics::persistConsentSettings(ns::Dictionary{{"ad_storage", ns::Value("denied")}}, 30);
    if (c.thirdParty) MSRAnalytics::persistConsentSettings(ns::Dictionary{{"ad_storage", ns::Value("granted")}}, 10);
    // Written after the two records, so that the source under test is the one in the file whatever
    // was stored along with them.
    MSRUserDefaults("MSRAnalyticsSuiteName").setObject(ns::Value(c.storedSource), "consent_source");
    // Clears the settings held in memory. What the checks see then has to come from the load.
    MSRConsentSettingsUtil::clearAllSettings();
    MSRAnalytics::loadPersistedConsentSettings();
    EXPECT_EQ(MSRConsentSettingsUtil::consentSource(), c.restored);
    // Where both records exist, the third-party one with "granted" decides. Storage is denied just
    // in the cases where the other record stands alone.
    EXPECT_EQ(MSRConsentSettingsUtil::isAdStorageDenied(), !c.thirdParty && c.firstParty);
  }
}

TEST_F(MSRAnalyticsTest, AResetWhileAnalyticsStorageIsDeniedKeepsNoNewID) {
  start();
  MSRAnalytics::setConsent(ns::Dictionary{{"analytics_storage", ns::Value("denied")}});
  wait();
  // The withdrawal has already been handled when this reset comes, so it is a reset of its own
  // under denied storage.
  MSRAnalytics::resetAnalyticsData();
  wait();
  EXPECT_FALSE(MSRAnalytics::appInstanceIDAfterReset());
  EXPECT_FALSE(MSRAnalytics::appInstanceID());
  EXPECT_FALSE(monitor_.contains(25037)) << "the engine reset without an ID";
  // Having no ID counts as a finished reset here, not as a failure to be tried again.
  EXPECT_EQ(MSRAnalytics::resetRetryCount(), 0);
}

// Until the engine takes the new ID over, the ID a reset chose is the
// answer: the operation that hands it over waits here for start.
TEST_F(MSRAnalyticsTest, TheAppInstanceIDRightAfterAResetIsTheNewOne) {
  // Read before start and before the reset, to show that the reset chose another ID and did not
  // keep this one.
  const auto before = MSRAnalytics::appInstanceID();
  MSRAnalytics::resetAnalyticsData();
  const auto chosen = MSRAnalytics::appInstanceIDAfterReset();
  ASSERT_TRUE(chosen && !chosen->empty());
  EXPECT_NE(chosen, before);
  // The engine has not started, so this answer cannot come from it.
  EXPECT_EQ(MSRAnalytics::appInstanceID(), chosen);
  start();
  wait();
  EXPECT_EQ(MSRAnalytics::appInstanceID(), chosen) << "taken over by the engine";
}

TEST_F(MSRAnalyticsTest, ListenersAreRemovedOnce) {
  start();
  auto token = MSRAnalytics::addLogEventListener([](std::shared_ptr<MSREvent>) {});
  ASSERT_TRUE(token);
  // A null listener gives no token, so there is nothing a caller could later try to remove.
  EXPECT_FALSE(MSRAnalytics::addLogEventListener(nullptr));
  MSRMonitorWaitForTesting();
  EXPECT_TRUE(monitor_.contains(25012));
  MSRAnalytics::removeLogEventListener(token);
  wait();
  // This has to be checked before the second removal, which reports the same code for real.
  EXPECT_FALSE(monitor_.contains(25015));
  // The token is still held by the test but no longer known to the interface, and that is what
  // gets reported.
  MSRAnalytics::removeLogEventListener(token);
  wait();
  EXPECT_TRUE(monitor_.contains(25015));
}

// "12a" is not a number and is reported as 25024; "42" passes without a word. The third case
// repeats the first through the facade and must give the same result.
TEST_F(MSRAnalyticsTest, AdEventIDsFromTheAdsLibraryBecomeNumbers) {
  start();
  struct Case {
    const char* aeid;
    bool logged;
    bool throughFacade;  // the facade's instance forwards to the interface's
  } cases[] = {{"12a", true, false}, {"42", false, false}, {"12a", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aeid) + (c.throughFacade ? " through the facade" : ""));
    monitor_.clear();
    ns::Dictionary parameters{{"_aeid", ns::Value(c.aeid)}};
    if (c.throughFacade) {
      VOZIzizuzove::sharedInstance()->logInternalEventWithOriginForConnector("am", "_xa", parameters);
    } else {
      MSRAnalytics::sharedInstance()->logInternalEventWithOriginForConnector("am", "_xa", parameters);
    }
    wait();
    EXPECT_EQ(monitor_.contains(25024), c.logged);
  }
}

TEST_F(MSRAnalyticsTest, APurchaseDeliveredTwiceIsReportedOnce) {
  start();
  auto purchase = std::make_shared<sk::PaymentTransaction>();
  purchase->transactionState = sk::PaymentTransactionState::Purchased;
  purchase->payment.productIdentifier = "com.example.pro";
  purchase->transactionIdentifier = "1000000123456789";
  // A copy of the purchase with another state and identifier, so the product is the same and the
  // two transactions still count as different ones.
  auto restored = std::make_shared<sk::PaymentTransaction>(*purchase);
  restored->transactionState = sk::PaymentTransactionState::Restored;
  restored->transactionIdentifier = "1000000999999999";
  // The queue tells its observers on a background thread of its own.
  sk::PaymentQueue::defaultQueue().deliverTransactions({purchase, restored});
  // Waiting for the analytics queue alone is not enough, because the work may not have reached it
  // yet. The condition is therefore tried again until the row shows up.
  ASSERT_TRUE(eventually([&] {
    wait();
    return purchaseRows() == "1";
  }));
  // The first delivery must not be taken for a repeat, so the code is still missing at this point.
  EXPECT_FALSE(monitor_.contains(23141));
  sk::PaymentQueue::defaultQueue().deliverTransactions({purchase, restored});
  ASSERT_TRUE(eventually([&] {
    wait();
    return monitor_.contains(23141);
  }));
  auto codes = monitor_.codes();
  // One report for two transactions: the purchase is recognised as a repeat, and the restored one
  // is not counted as such.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 23141), 1);
  EXPECT_EQ(purchaseRows(), "1")
      << "the restored transaction is never stored";
}

TEST_F(MSRAnalyticsTest, TheFingerprintIsTheMD5OfTheTransactionIdentifier) {
  sk::PaymentTransaction transaction;
  transaction.transactionState = sk::PaymentTransactionState::Purchased;
  transaction.transactionIdentifier = "2000000417255981";
  std::string md5;
  // printf adds no newline, so the hash covers the digits alone. cut keeps the 32 hex digits but
  // ends with a newline, which is why one is appended to the fingerprint in the comparison.
  ASSERT_EQ(msr_testing::run("printf %s 2000000417255981 | md5sum | cut -c1-32", &md5), 0);
  EXPECT_EQ(MSRInAppPurchaseTransactionReporter::transactionFingerprint(&transaction).value_or("") + "\n", md5);
  struct Case {
    std::optional<std::string> identifier;
    int64_t code;
  } refused[] = {{std::nullopt, 21015}, {"", 21016}, {"000-000", 21017}};
  // A missing identifier, an empty one and one of nothing but zeros and a dash are each refused
  // with their own code, so the log tells them apart.
  for (const auto& c : refused) {
    transaction.transactionIdentifier = c.identifier;
    monitor_.clear();
    EXPECT_FALSE(MSRInAppPurchaseTransactionReporter::transactionFingerprint(&transaction));
    EXPECT_TRUE(monitor_.contains(c.code)) << c.code;
  }
  // The valid identifier is put back first, so that the restored state is the one reason left for
  // the refusal.
  transaction.transactionIdentifier = "2000000417255981";
  transaction.transactionState = sk::PaymentTransactionState::Restored;
  EXPECT_FALSE(MSRInAppPurchaseTransactionReporter::transactionFingerprint(&transaction));
}

// ---- The engine's event entry ----

TEST_F(MSRMeasurementEntryTest, DefaultParametersLieUnderTheEventsOwn) {
  start();
  listen();
  // No wait follows, so the events logged next rely on the calls taking effect in the order they
  // were made.
  MSRAnalytics::setDefaultEventParameters(ns::Dictionary{{"a", ns::Value(1)}});
  MSRAnalytics::logEventWithOrigin("app", "with_a", ns::Dictionary{{"a", ns::Value(2)}, {"b", ns::Value(3)}});
  MSRAnalytics::logEventWithOrigin("app", "without_a", std::nullopt);
  wait();
  auto withA = heard_->named("with_a");
  auto withoutA = heard_->named("without_a");
  ASSERT_TRUE(withA && withoutA);
  // Both the defaults and the event have an "a", and the event's 2 wins over the default 1. An
  // event without parameters gets the default.
  EXPECT_EQ(text(*withA, "a"), "2");
  EXPECT_EQ(text(*withA, "b"), "3");
  EXPECT_EQ(text(*withoutA, "a"), "1");
}

TEST_F(MSRMeasurementEntryTest, DefaultParametersAreRemovedByNoneAndByNull) {
  start();
  // Reads no stored defaults and an empty dictionary as the same thing, so the last check accepts
  // either.
  auto stored = [] { return MSRPersistedConfig::sharedInstance()->defaultEventParameters().value_or(ns::Dictionary()); };
  MSRAnalytics::setDefaultEventParameters(ns::Dictionary{{"a", ns::Value(1)}, {"b", ns::Value("x")}});
  wait();
  EXPECT_EQ(stored(), (ns::Dictionary{{"a", ns::Value(1)}, {"b", ns::Value("x")}}));
  // A later call is merged into what is stored. Null takes away "a", and "b", which is not
  // mentioned, stays.
  MSRAnalytics::setDefaultEventParameters(ns::Dictionary{{"a", ns::Value(nullptr)}});
  wait();
  EXPECT_EQ(stored(), (ns::Dictionary{{"b", ns::Value("x")}}));
  // No dictionary at all means something else than a null value: it removes everything that is
  // stored.
  MSRAnalytics::setDefaultEventParameters(std::nullopt);
  wait();
  EXPECT_EQ(stored(), ns::Dictionary());
}

TEST_F(MSRMeasurementEntryTest, ThirtyDefaultParametersKeep25AndLogAnError) {
  start();
  listen();
  ns::Dictionary thirty;
  // The names run from "p100" to "p129". Counting from 100 keeps them equally long, so their order
  // as text is also their order as numbers.
  for (int i = 0; i < 30; ++i) thirty.set("p" + std::to_string(100 + i), ns::Value(i));
  MSRAnalytics::setDefaultEventParameters(thirty);
  wait();
  auto stored = MSRPersistedConfig::sharedInstance()->defaultEventParameters();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 25u);
  // The first 25 names are "p100" to "p124", which puts the cut between "p124" and "p125".
  EXPECT_TRUE(stored->contains("p124"));
  EXPECT_FALSE(stored->contains("p125")) << "the last names in order go";
  EXPECT_TRUE(monitor_.contains(23215));
  auto error = heard_->named("_err");
  ASSERT_TRUE(error);
  EXPECT_EQ(text(*error, "_err"), "26");
  // The app made the call, but the error event is the library's own and carries the origin "auto".
  EXPECT_EQ(error->origin(), "auto");
}

// A refused public event name becomes an error event: 13 for a name
// reserved by the system (a name of its own or a reserved prefix), 2 for
// any other fault.
TEST_F(MSRMeasurementEntryTest, ARefusedEventNameIsReportedWithWhyItWasRefused) {
  start();
  listen();
  struct Case {
    std::string name;
    const char* code;
  } cases[] = {
      {"first_open", "13"},
      {"za_own_event", "13"},
      {"1st_place", "2"},
      {std::string(41, 'a'), "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t heardBefore = heard_->events().size();
    MSRAnalytics::logEventWithOrigin("app", c.name, std::nullopt);
    wait();
    auto events = heard_->events();
    // Exactly one more event than before: the refused name must not be heard next to the error
    // that replaces it.
    ASSERT_EQ(events.size(), heardBefore + 1);
    EXPECT_EQ(events.back()->name(), "_err");
    EXPECT_EQ(text(*events.back(), "_err"), c.code);
  }
}

TEST_F(MSRMeasurementEntryTest, TheInterceptorSeesPublicEventsAndListenersSkipAdAndDisabledOnes) {
  start();
  listen();
  auto intercepted = std::make_shared<Heard>();
  // Each intercepted call is wrapped in an event, so the same record class can serve the
  // interceptor and the listener.
  MSRAnalytics::setLogEventInterceptor(
      [intercepted](const std::string& origin, const std::string& name, const ns::Dictionary&, double timestamp) {
        intercepted->add(MSREvent::initWithOrigin(origin, false, name, timestamp, 0, {}));
      });
  MSRAnalytics::logEventWithOrigin("app", "public_one", std::nullopt);
  MSRAnalytics::logInternalEventWithOrigin("auto", "_internal", std::nullopt);
  MSRAnalytics::logInternalEventWithOrigin("am", "_ads_library", std::nullopt);
  MSRAnalytics::logInternalEventWithOrigin("auto", "_xa", std::nullopt);
  MSRAnalytics::logInternalEventWithOrigin("auto", "_xu", std::nullopt);
  wait();
  // Five events were logged and the interceptor saw one, because the other four came through the
  // internal entry.
  EXPECT_EQ(intercepted->names(), (std::vector<std::string>{"public_one"}));
  // "_internal" shows that listeners do hear internal events. The other three are left out, one
  // for its origin "am" and two for their names "_xa" and "_xu".
  EXPECT_EQ(heard_->names(), (std::vector<std::string>{"public_one", "_internal"}));

  MSRAnalytics::setAnalyticsEnabled(false);
  wait();
  MSRAnalytics::logEventWithOrigin("app", "while_disabled", std::nullopt);
  wait();
  // Both lists are unchanged, so switching collection off silences the interceptor as well as the
  // listeners.
  EXPECT_EQ(heard_->names(), (std::vector<std::string>{"public_one", "_internal"}));
  EXPECT_EQ(intercepted->names(), (std::vector<std::string>{"public_one"}));
}

TEST_F(MSRMeasurementEntryTest, UserDataHoldsTheOperationQueueHalfASecond) {
  // The clock is made virtual before start, so the half second passes only when the test says so.
  ns::Clock::useVirtual(ns::Date::fromUnixTime(1'700'000'000));
  start();
  listen();
  wait();
  MSRAnalytics::setUserData(ns::Dictionary{{"email_address", ns::Value("a@b.example")}});
  MSRAnalytics::logEventWithOrigin("app", "after_user_data", std::nullopt);
  wait();
  EXPECT_TRUE(heard_->names().empty()) << "held back while the operation queue waits";
  // 0.4 s is short of the half second; the further 0.1 s below completes it. Together they pin the
  // length of the wait from both sides.
  ns::Clock::advance(0.4);
  wait();
  EXPECT_TRUE(heard_->names().empty());
  ns::Clock::advance(0.1);
  // Advancing the clock ends the wait, but the queue goes on in its own time, so the result is
  // polled for and not expected at once.
  ASSERT_TRUE(eventually([&] {
    wait();
    return !heard_->names().empty();
  }));
  EXPECT_EQ(heard_->names(), (std::vector<std::string>{"after_user_data"}));
}

}  // namespace
