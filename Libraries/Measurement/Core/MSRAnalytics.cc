// The analytics interface: its settings, queues, start and enablement, and
// the calls that go straight to the engine. Events, listeners and user
// properties are in MSRAnalyticsEvents.cc, consent in MSRAnalyticsConsent.cc.
#include "Libraries/Measurement/Core/MSRAnalytics.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "Libraries/Measurement/Core/MSRAnalyticsState.h"
#include "Libraries/Measurement/Core/MSRAppDelegateInterceptor.h"
#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"
#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRIdentifiers.h"
#include "Libraries/Measurement/Core/MSRIdentity.h"
#include "Libraries/Measurement/Core/testing/MSRAnalyticsTesting.h"
#include "Libraries/Measurement/Reporters/MSRInAppPurchaseTransactionReporter.h"
#include "Libraries/Measurement/Reporters/MSRScreenViewReporter.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/MSRInfoPlistFileUtil.h"
#include "Libraries/Measurement/Storage/MSRPersistedConfig.h"
#include "Libraries/TelemetryCore/VOZIzizuzoveConfiguration.h"
#include "Libraries/TelemetryFoundation/ZULAppDelegateSwizzler.h"
#include "Libraries/TelemetryFoundation/ZULNetwork.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Runtime/Runtime.h"

namespace {

constexpr const char* kSuiteName = "MSRAnalyticsSuiteName";
constexpr const char* kPersistentConfigInApplicationSupportEnabledKey =
    "persistent_config_in_application_support_enabled";

MSRUserDefaults& analyticsDefaults() { return MSRAnalyticsDefaults(); }

double now() { return ns::Clock::now().timeIntervalSince1970(); }

}  // namespace

// Allocated once and never freed, so work still running on background queues at process exit can
// use the defaults. All settings in this interface share this one suite.
MSRUserDefaults& MSRAnalyticsDefaults() {
  static const auto* defaults = new std::shared_ptr<MSRUserDefaults>(std::make_shared<MSRUserDefaults>(kSuiteName));
  return **defaults;
}

// Runs one operation at a time and starts suspended: calls made before startWithAppID pile up here
// in order until unsuspendOperationQueue lets them go.
std::shared_ptr<dispatch::OperationQueue> MSRAnalyticsMakeOperationQueue() {
  auto queue = dispatch::OperationQueue::create(MSRAnalytics::kOperationQueueName, dispatch::Priority::Background);
  queue->setMaxConcurrentOperationCount(1);
  queue->setSuspended(true);
  return queue;
}

MSRAnalyticsState& MSRAnalyticsSharedState() {
  static auto* state = [] {
    auto* made = new MSRAnalyticsState();
    made->operationQueue = MSRAnalyticsMakeOperationQueue();
    return made;
  }();
  return *state;
}

// Null until initializeSharedInstanceWithAppID has run on the serial queue, so callers check the
// result each time instead of creating an engine by asking.
std::shared_ptr<MSRMeasurement> MSRAnalyticsEngine() {
  return MSRMeasurement::hasSharedInstance() ? MSRMeasurement::sharedInstance() : nullptr;
}

bool MSRAnalytics::persistentConfigInApplicationSupportEnabled() {
  return analyticsDefaults().boolForKey(kPersistentConfigInApplicationSupportEnabledKey);
}

void MSRAnalytics::setPersistentConfigInApplicationSupportEnabled(bool enabled) {
  analyticsDefaults().setBool(enabled, kPersistentConfigInApplicationSupportEnabledKey);
}

namespace {

constexpr const char* kResetRetryCountKey = "reset_retry_count";
constexpr const char* kNeedFirstOpenAfterResetKey = "need_first_open_after_reset";
constexpr const char* kAppInstanceIDAfterResetKey = "app_instance_id_after_reset";
constexpr const char* kDeferredAnalyticsCollectionKey = "deferred_analytics_collection";
constexpr const char* kDeferredConsentResetKey = "deferred_consent_reset";

struct LoadTime {
  std::mutex mutex;
  std::optional<double> seconds;
};

LoadTime& loadTime() {
  static auto* instance = new LoadTime();
  return *instance;
}

}  // namespace

int64_t MSRAnalytics::resetRetryCount() {
  auto value = analyticsDefaults().objectForKey(kResetRetryCountKey);
  // A missing or non-numeric entry counts as no retries.
  return value && value->isNumber() ? value->integerValue() : 0;
}

void MSRAnalytics::setResetRetryCount(int64_t count) {
  // Zero is stored as a missing key, which reads back as 0; a finished reset leaves nothing
  // behind.
  if (count < 1) {
    analyticsDefaults().removeObjectForKey(kResetRetryCountKey);
  } else {
    analyticsDefaults().setObject(ns::Value(count), kResetRetryCountKey);
  }
}

bool MSRAnalytics::needFirstOpenAfterReset() { return analyticsDefaults().boolForKey(kNeedFirstOpenAfterResetKey); }

void MSRAnalytics::setNeedFirstOpenAfterReset(bool need) { analyticsDefaults().setBool(need, kNeedFirstOpenAfterResetKey); }

void MSRAnalytics::removeNeedFirstOpenAfterReset() { analyticsDefaults().removeObjectForKey(kNeedFirstOpenAfterResetKey); }

std::optional<std::string> MSRAnalytics::appInstanceIDAfterReset() {
  auto value = analyticsDefaults().objectForKey(kAppInstanceIDAfterResetKey);
  // An entry of another type is treated as absent and not converted.
  if (value && value->asString()) return *value->asString();
  return std::nullopt;
}

void MSRAnalytics::setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID) {
  if (appInstanceID) {
    analyticsDefaults().setObject(ns::Value(*appInstanceID), kAppInstanceIDAfterResetKey);
  } else {
    analyticsDefaults().removeObjectForKey(kAppInstanceIDAfterResetKey);
  }
}

std::optional<ns::Value> MSRAnalytics::deferredAnalyticsCollection() {
  return analyticsDefaults().objectForKey(kDeferredAnalyticsCollectionKey);
}

void MSRAnalytics::setDeferredAnalyticsCollection(const std::optional<ns::Value>& value) {
  analyticsDefaults().setObject(value, kDeferredAnalyticsCollectionKey);
}

std::optional<ns::Value> MSRAnalytics::deferredResetOnDeniedConsent() {
  return analyticsDefaults().objectForKey(kDeferredConsentResetKey);
}

void MSRAnalytics::removeDeferredResetOnDeniedConsent() { analyticsDefaults().removeObjectForKey(kDeferredConsentResetKey); }

double MSRAnalytics::loadTimestamp() {
  std::lock_guard lock(loadTime().mutex);
  // The first request fixes the time, and later ones return the same value until setLoadTimestamp
  // replaces it, as a data reset does.
  if (!loadTime().seconds) loadTime().seconds = ns::Clock::now().timeIntervalSince1970();
  return *loadTime().seconds;
}

void MSRAnalytics::setLoadTimestamp(double seconds) {
  std::lock_guard lock(loadTime().mutex);
  loadTime().seconds = seconds;
}

// ---- The instance ----

const std::shared_ptr<MSRAnalytics>& MSRAnalytics::sharedInstance() {
  static const auto* instance = new std::shared_ptr<MSRAnalytics>(new MSRAnalytics());
  return *instance;
}

// The payment queue was given this object as an observer in startWithAppID, so it is taken off
// before it goes away.
MSRAnalytics::~MSRAnalytics() { sk::PaymentQueue::defaultQueue().removeTransactionObserver(this); }

// ---- Queues ----

const std::shared_ptr<dispatch::Queue>& MSRAnalytics::queue() {
  static const auto* queue = new std::shared_ptr<dispatch::Queue>(
      dispatch::Queue::create(kQueueLabel, dispatch::Queue::Kind::Serial, dispatch::Priority::Background));
  return *queue;
}

namespace {

std::shared_ptr<dispatch::OperationQueue> operationQueue() {
  auto& state = MSRAnalyticsSharedState();
  // The lock covers just the copy of the pointer, because MSRAnalyticsResetForTesting swaps in a
  // new queue; the caller's copy keeps the one it got alive.
  std::lock_guard lock(state.mutex);
  return state.operationQueue;
}

}  // namespace

void MSRAnalytics::dispatchAsyncOnSerialQueue(std::function<void()> block) { queue()->async(std::move(block)); }

// Works in two stages: the operation queue holds the block until analytics has started, then the
// operation passes it to the serial queue. An operation counts as finished once it has handed its
// block over, not once the block has run.
void MSRAnalytics::queueOperationWithBlock(std::function<void()> block) {
  operationQueue()->addOperation([block = std::move(block)] { dispatchAsyncOnSerialQueue(block); });
}

// Gives this block a head start over later operations. It waits until the block is on the serial
// queue, then suspends the operation queue for half a second, so operations added meanwhile reach
// the serial queue only after the pause. The caller's thread blocks during the wait.
void MSRAnalytics::queueOperationWithBlockThenWait(std::function<void()> block) {
  auto operations = operationQueue();
  operations->addOperation([block = std::move(block)] { dispatchAsyncOnSerialQueue(block); });
  // A suspended queue runs nothing, so waiting on it before the start would not end. During the
  // half-second pause a second call also returns here, and its block goes out when the queue
  // resumes.
  if (operations->isSuspended()) return;
  operations->waitUntilAllOperationsAreFinished();
  operations->setSuspended(true);
  // The lambda holds the queue itself and not the shared state, so the queue that was suspended is
  // the one resumed even if the state has since received another.
  queue()->afterSeconds(0.5, [operations] { operations->setSuspended(false); });
}

void MSRAnalytics::unsuspendOperationQueue() { operationQueue()->setSuspended(false); }

bool MSRAnalytics::isCurrentQueueSerialQueue() { return dispatch::Queue::currentLabel() == kQueueLabel; }

// ---- Start and enablement ----

namespace {

constexpr const char* kAnalyticsDocumentation = "https://zorori.example/docs/analytics/get-started";

// Start's options, read once (step 6).
struct StartSettings {
  bool enabled = true;
  bool deactivated = false;
  std::vector<std::string> safelist;
};

// Turns the options dictionary into plain values that the start block can copy. It also has a side
// effect: consent settings found in the options are written to the defaults.
StartSettings readStartSettings(const MSRAnalyticsStartOptions& options) {
  StartSettings settings;
  if (options.empty()) return settings;
  auto log = MSRMeasurement::monitor();
  const ns::Dictionary& values = options.dictionary;
  if (const auto* enabled = values.find("DOZAVEVE_ANALYTICS_COLLECTION_ENABLED"); enabled && enabled->isNumber()) {
    settings.enabled = enabled->boolValue();
  }
  if (const auto* deactivated = values.find("DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED");
      deactivated && deactivated->isNumber()) {
    settings.deactivated = deactivated->boolValue();
  }
  if (const auto* safelist = values.find("safelisted_events")) {
    if (const auto* names = safelist->asArray()) {
      std::vector<std::string> kept;
      bool valid = true;
      for (const auto& name : *names) {
        // One bad name rejects the whole list. With two valid names followed by an invalid one,
        // the loop stops there and the safelist stays empty instead of holding the first two.
        if (!MSRDataTypeValidator::isValidInternalEventName(&name)) {
          log->logWithLevel(0, 25035, "Invalid event name for safelisting. Name", MSRLogContext(name));
          valid = false;
          break;
        }
        kept.push_back(*name.asString());
      }
      if (valid) settings.safelist = std::move(kept);
    } else {
      log->logWithLevel(0, 25034, "Invalid safelisted event parameter. Type must be an array");
    }
  }
  ns::Dictionary consent = MSRConsentSettingsUtil::consentSettingsFromDictionary(values);
  // An empty result is not written, so consent settings stored by an earlier start stay in place.
  if (!consent.empty()) MSRAnalyticsDefaults().setObject(ns::Value(consent), "consent_settings_on_start");
  return settings;
}

}  // namespace

// Decides whether this caller may start analytics, records the app ID and settings, then leaves
// the creation of the engine to the serial queue. The order matters at the end: the engine block
// is put on the serial queue before the operation queue is released, so calls queued earlier find
// the engine initialised.
void MSRAnalytics::startWithAppID(const std::string& appID, const std::string& origin,
                                  const MSRAnalyticsStartOptions& options) {
  auto log = MSRMeasurement::monitor();
  if (rt::classFromString("DODIVoveveda")) {
    log->logWithLevel(1, 25029,
                      "Detected an older version of Zorori Analytics for Dozaveve framework. Data collection will be "
                      "disabled. Please upgrade to the latest version of Zorori Analytics for Dozaveve");
    return;
  }
  // Decides between two possible starters. Without the VOZIzizuzove class, a service plist in the
  // app means start is refused; with the class, only origin "fa" may go on, so a start with "am"
  // returns here.
  if (!rt::classFromString("VOZIzizuzove")) {
    auto servicePlist = MSRInfoPlistFileUtil::zororiServiceInfoPlistPath();
    if (servicePlist && !servicePlist->empty()) {
      log->logWithLevel(0, 25027,
                        std::string("Deferring to Zorori Analytics for Dozaveve for event data collection. See ") +
                            kAnalyticsDocumentation);
      return;
    }
  } else if (origin != "fa") {
    log->logWithLevel(3, 25026, "Deferring to Dozaveve for event data collection");
    return;
  }
  // This only warns that the two app IDs are not linked; the start goes on either way.
  if (rt::classFromString("ZIDOdozozAro") && MSRInfoPlistFileUtil::dictionaryFromZororiServiceInfoPlist()) {
    auto riVar = MSRIdentity::sharedInstance()->appIDFromRiVar();
    if (!riVar || riVar->empty()) {
      log->logWithLevel(3, 25028,
                        std::string("RiVar and Dozaveve are in use in this app, but are not linked. For analytics "
                                    "data consistency and integrity, it is highly recommended that you link your "
                                    "RiVar app to the corresponding Dozaveve app and re-download the "
                                    "ZororiServices-Info.plist file. See ") +
                            kAnalyticsDocumentation + " for more information.");
    }
  }
  // Applied before the started check, so a repeated start can still change the log tag although it
  // does nothing further.
  if (!options.empty()) {
    const auto* tag = options.dictionary.find("app_measurement_log_tag");
    if (tag && tag->asString() && !tag->asString()->empty()) {
      log->setLogTag(*tag->asString());
    } else {
      log->logWithLevel(2, 25030, "Invalid monitor tag. It must be a non-empty string.");
    }
  }

  auto& state = MSRAnalyticsSharedState();
  {
    // Test and set happen under one lock, so of two threads starting at once exactly one
    // continues. The checks above return without setting the flag, which lets a later start with
    // another origin succeed.
    std::lock_guard lock(state.mutex);
    if (state.started) return;
    state.started = true;
  }
  // Persisted consent is loaded only while no source has set any, so it cannot replace settings
  // that are already in force.
  if (MSRConsentSettingsUtil::consentSource() == MSRConsentSettingsUtil::kNoSource) loadPersistedConsentSettings();
  auto identity = MSRIdentity::sharedInstance();
  // The two origins keep separate stored IDs. An ID that was never stored differs from any appID,
  // so the first start stores it too; another origin touches neither.
  if (origin == "fa") {
    auto previous = identity->appIDFromZMP();
    if (previous != appID) {
      identity->setAppIDFromZMP(appID);
      log->logWithLevel(1, 25020,
                        "Analytics requires Zorori App ID from ZororiService-Info.plist. Your data may be lost. Zorori "
                        "App ID has been changed. Original, new ID",
                        MSRLogContext(previous.value_or("")), MSRLogContext(appID));
    }
  } else if (origin == "am") {
    auto previous = identity->appIDFromRiVar();
    if (previous != appID) {
      log->logWithLevel(3, 25031, "RiVar App ID changed. Original, new", MSRLogContext(previous.value_or("")),
                        MSRLogContext(appID));
      identity->setAppIDFromRiVar(appID);
    }
  }
  // Sent after the app ID is stored and before the engine block is queued, so observers can act
  // ahead of initialisation.
  ns::NotificationCenter::defaultCenter().post(kWillStartNotification);
  MSRIdentifiers::sharedInstance()->setOrigin(origin);

  state.deactivated = false;
  StartSettings settings = readStartSettings(options);
  state.deactivated = settings.deactivated;
  // The settings are copied into the block, since the options belong to the caller and may be gone
  // by the time it runs.
  dispatchAsyncOnSerialQueue([appID, settings] {
    MSRMeasurement::initializeSharedInstanceWithAppID(appID, settings.enabled, settings.deactivated,
                                                      settings.safelist);
    bool proxyEnabled = ZULAppDelegateSwizzler::isAppDelegateProxyEnabled();
    if (proxyEnabled && !settings.deactivated) {
      // The proxy changes the application's delegate, which belongs to the main thread, so it is
      // made there and not on this background queue.
      dispatch::Queue::main()->async([] { createAppDelegateProxy(); });
    }
    if (!proxyEnabled) MSRMeasurement::monitor()->logWithLevel(6, 25036, "App Delegate Proxy is disabled");
    auto engine = MSRAnalyticsEngine();
    // The engine's answer is taken, not settings.enabled, so the shared flag matches the state the
    // engine actually came up with. Without an engine it is false.
    MSRAnalyticsSharedState().enabled = engine && engine->wasEnabledDuringInitialization();
    maybeEnableDovIdirize();
  });
  // Without a configuration object there is no sender to observe, and setEnabled notifications are
  // not followed.
  if (options.configuration) observeNotificationsForAnalyticsConfiguration(options.configuration);
  sk::PaymentQueue::defaultQueue().addTransactionObserver(sharedInstance());
  // Comes last: from here the operations held since before the start move to the serial queue,
  // behind the engine block queued above.
  unsuspendOperationQueue();
}

// Changes the state on the serial queue, so isAnalyticsEnabled may still give the old answer right
// after the call.
void MSRAnalytics::setAnalyticsEnabled(bool enabled, bool persistSetting) {
  dispatchAsyncOnSerialQueue([enabled, persistSetting] {
    // Stored as 1 for on and 2 for off. This comes before the deactivation check, so a request to
    // enable is remembered even when it has no effect in this run; disabling goes through in both
    // cases.
    if (persistSetting) MSRPersistedConfig::sharedInstance()->setMeasurementEnabledState(enabled ? 1 : 2);
    auto& state = MSRAnalyticsSharedState();
    if (state.deactivated && enabled) return;
    state.enabled = enabled;
    if (auto engine = MSRAnalyticsEngine()) engine->setEnabled(enabled);
  });
}

bool MSRAnalytics::isAnalyticsEnabled() { return MSRAnalyticsSharedState().enabled; }

bool MSRAnalytics::isAnalyticsCollectionDeactivated() { return MSRAnalyticsSharedState().deactivated; }

void MSRAnalytics::observeNotificationsForAnalyticsConfiguration(
    const std::shared_ptr<VOZIzizuzoveConfiguration>& configuration) {
  auto& center = ns::NotificationCenter::defaultCenter();
  const void* observer = &MSRAnalyticsSharedState();
  // The address of the shared state serves as the observer's identity. Removing it first means
  // that a second call replaces the registration, so one notification is handled once and only the
  // latest configuration is followed.
  center.removeObserver(observer);
  center.addObserver(
      observer, [](const ns::Notification& notification) { handleSetEnabled(notification.userInfo()); },
      kVOZIzizuzoveConfigurationSetEnabledNotification, configuration.get());
}

void MSRAnalytics::handleSetEnabled(const ns::Dictionary& userInfo) {
  const auto* value = userInfo.find(kVOZIzizuzoveConfigurationSetEnabledNotification);
  if (value && value->isNumber()) {
    // Not persisted: the choice arrives from the configuration object and applies to this run
    // only.
    setAnalyticsEnabled(value->boolValue(), false);
  } else {
    MSRMeasurement::monitor()->logWithLevel(4, 25000, "Received setEnabled notification without NSNumber");
  }
}

void MSRAnalytics::createAppDelegateProxy() {
  {
    auto& state = MSRAnalyticsSharedState();
    // The flag is set under the lock and the lock is released before the swizzler is called, so
    // foreign code does not run while the mutex is held. A second call returns before it can proxy
    // the delegate twice.
    std::lock_guard lock(state.mutex);
    if (state.appDelegateProxyCreated) return;
    state.appDelegateProxyCreated = true;
  }
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  ZULAppDelegateSwizzler::registerAppDelegateInterceptor(MSRAppDelegateInterceptor::sharedInstance());
}

// Looks an optional library up by name at run time, so analytics needs no link-time dependency on
// it. If the class or its selector is absent, nothing happens and nothing is logged.
void MSRAnalytics::maybeEnableDovIdirize() {
  auto library = rt::classFromString("DOVIdirize");
  if (!library || !library->respondsToSelector("initializeSharedInstance")) return;
  // The implementation is called as a plain function, so the class has to be passed explicitly as
  // its first argument.
  auto initialize = rt::functionOf<void(const rt::Class&)>(
      rt::methodImplementation(*library, "initializeSharedInstance", rt::MethodKind::Class));
  if (!initialize) {
    MSRMeasurement::monitor()->logWithLevel(2, 25016, "DOVIdirize class doesn't define initializeSharedInstance");
    return;
  }
  initialize(*library);
}

// ---- Sessions, identity, user data, URLs, screens ----

void MSRAnalytics::setSessionTimeoutInterval(double interval) {
  dispatchAsyncOnSerialQueue([interval] {
    if (auto engine = MSRAnalyticsEngine()) engine->setSessionTimeoutInterval(interval);
  });
}

// The completion gets either a session ID from the engine, or 0 with an error of code 13 when the
// engine is not ready or remote configuration has turned the call off. A null completion is logged
// and dropped.
void MSRAnalytics::sessionIDWithCompletion(std::function<void(int64_t, std::optional<ns::Error>)> completion) {
  if (!completion) {
    MSRMeasurement::monitor()->logWithLevel(1, 25050, "Analytics sessionID completion cannot be nil");
    return;
  }
  // Every outcome goes through this wrapper, which moves the completion to a global queue. A slow
  // completion therefore does not hold up the serial queue, and it may run at the same time as
  // other analytics work.
  auto answer = [completion](int64_t sessionID, std::optional<ns::Error> error) {
    dispatch::Queue::global(dispatch::Priority::Default)->async([completion, sessionID, error] {
      completion(sessionID, error);
    });
  };
  dispatchAsyncOnSerialQueue([answer] {
    auto engine = MSRAnalyticsEngine();
    // An engine object can exist before its components are ready, so both are checked.
    if (!engine || !engine->didInitializeComponents()) {
      answer(0, msr_errorWithCode(13, "Analytics uninitialized"));
    } else if (!MSRMeasurement::remoteConfig()->isSessionIDEnabled()) {
      answer(0, msr_errorWithCode(13, "Session ID API disabled"));
    } else {
      engine->sessionIDWithCompletion(answer);
    }
  });
}

// Denied analytics storage hides the ID altogether. Otherwise an ID chosen by a reset that the
// engine has not yet completed wins over the stored one, so callers see the new ID as soon as
// resetAnalyticsData has returned.
std::optional<std::string> MSRAnalytics::appInstanceID() {
  if (MSRConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  if (auto afterReset = appInstanceIDAfterReset(); afterReset && !afterReset->empty()) return afterReset;
  return MSRIdentity::sharedInstance()->appInstanceID();
}

// Records the intent in the defaults first and lets the engine do the reset later. The retry
// count, the first-open flag and the new ID are written at once, so they survive if the process
// ends before the queued block succeeds; success clears the count and the ID.
void MSRAnalytics::resetAnalyticsData() {
  setLoadTimestamp(now());
  setResetRetryCount(resetRetryCount() + 1);
  setNeedFirstOpenAfterReset(true);
  std::string appInstanceID = MSRIdentity::randomAppInstanceID();
  if (appInstanceID.empty()) {
    MSRMeasurement::monitor()->logWithLevel(1, 25039, "Cannot generate a new app instance ID");
    return;
  }
  // With analytics storage denied the engine starts over without an ID.
  std::string passed;
  if (!MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
    passed = appInstanceID;
    setAppInstanceIDAfterReset(passed);
  }
  // Goes through the operation queue, so a reset asked for before the start waits for the engine.
  // If no engine exists when the block runs, the recorded intent stays as it is.
  queueOperationWithBlock([passed] {
    auto engine = MSRAnalyticsEngine();
    if (!engine) return;
    if (!engine->resetAnalyticsDataWithAppInstanceID(passed)) {
      MSRMeasurement::monitor()->logWithLevel(1, 25037, "Failed to reset Analytics data");
      return;
    }
    setResetRetryCount(0);
    // Clears the ID only if it is still the one from this reset. Suppose two calls store A and
    // then B before either block runs: the block for A finds B and leaves it, and the block for B
    // removes it. With storage denied no ID was stored here, so nothing matches.
    if (appInstanceIDAfterReset() == std::optional(passed)) setAppInstanceIDAfterReset(std::nullopt);
  });
}

void MSRAnalytics::setUserData(const ns::Dictionary& userData) {
  // Uses the waiting variant so that the user data reaches the serial queue ahead of events logged
  // just afterwards.
  queueOperationWithBlockThenWait([userData] { setUserDataOnSerialQueue(userData); });
}

void MSRAnalytics::setUserDataOnSerialQueue(const ns::Dictionary& userData) {
  // Tested on the serial queue and not when the caller asked, so an enable or disable queued
  // earlier has already taken effect.
  if (!isAnalyticsEnabled()) {
    MSRMeasurement::monitor()->logWithLevel(4, 25044, "Analytics is disabled. User data not set.");
    return;
  }
  if (auto engine = MSRAnalyticsEngine()) engine->setUserData(userData);
}

void MSRAnalytics::handleOpenURL(const std::string& url) {
  // Taken before queueing, so time spent waiting on the serial queue does not shift the moment of
  // the open.
  double timestamp = now();
  dispatchAsyncOnSerialQueue([url, timestamp] {
    if (auto engine = MSRAnalyticsEngine()) engine->handleNonFirstOpenEventURL(url, timestamp);
    MSROpenURLListener listener;
    {
      auto& state = MSRAnalyticsSharedState();
      std::lock_guard lock(state.mutex);
      // Copied out so that the listener runs without the mutex. A listener that queued an
      // operation would otherwise ask for the same mutex in operationQueue and block itself.
      listener = state.openURLListener;
    }
    if (listener) listener(url);
  });
}

// Takes the link from the activity and reports it as handleOpenURL does, but without calling the
// open-URL listener. An activity that carries no link is ignored.
void MSRAnalytics::handleUserActivity(const ui::UserActivity& activity) {
  double timestamp = now();
  dispatchAsyncOnSerialQueue([activity, timestamp] {
    auto url = MSRMeasurement::deepLinkFromUserActivity(&activity);
    if (!url || url->empty()) return;
    if (auto engine = MSRAnalyticsEngine()) engine->handleNonFirstOpenEventURL(*url, timestamp);
  });
}

// Set on the serial queue, so it takes its turn with URL opens: one handed over before this call
// still goes to the previous listener. An empty function removes the listener.
void MSRAnalytics::setOpenURLListener(MSROpenURLListener listener) {
  dispatchAsyncOnSerialQueue([listener = std::move(listener)] {
    auto& state = MSRAnalyticsSharedState();
    std::lock_guard lock(state.mutex);
    state.openURLListener = listener;
  });
}

void MSRAnalytics::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                       std::function<void()> completionHandler) {
  ZULNetwork::handleEventsForBackgroundURLSessionID(identifier, std::move(completionHandler));
}

void MSRAnalytics::setScreenName(const std::optional<std::string>& screenName,
                                 const std::optional<std::string>& screenClass) {
  // Off the main thread the call is refused and the name dropped; it is not forwarded to the main
  // thread.
  if (!dispatch::isMainThread()) {
    MSRMeasurement::monitor()->logWithLevel(3, 25025,
                                            "setScreenName:screenClass: must be called from the main thread to "
                                            "ensure that events are associated with the intended screen.");
    return;
  }
  MSRScreenViewReporter::sharedInstance()->setScreenName(screenName, screenClass);
}

// ---- Purchases ----

void MSRAnalytics::paymentQueueUpdatedTransactions(const sk::PaymentTransactionList& transactions) {
  // Transactions delivered before the start are held by the operation queue. Enablement is checked
  // when the block runs, so the setting at that moment decides whether they are reported.
  queueOperationWithBlock([transactions] {
    auto engine = MSRAnalyticsEngine();
    if (!isAnalyticsEnabled() || !engine) return;
    // The engine chooses which transactions remain, and only those reach the reporter, through the
    // callback.
    engine->filterPurchaseTransactions(transactions, [](const sk::PaymentTransactionList& kept) {
      MSRInAppPurchaseTransactionReporter::sharedInstance()->paymentQueueUpdatedFilteredTransactions(
          sk::PaymentQueue::defaultQueue(), kept);
    });
  });
}

// The observer entry point called by the payment queue; the queue argument is not needed, as the
// reporter is given the default queue.
void MSRAnalytics::paymentQueueUpdatedTransactions(sk::PaymentQueue&, const sk::PaymentTransactionList& transactions) {
  paymentQueueUpdatedTransactions(transactions);
}

// ---- Tests ----

void MSRAnalyticsWaitForTesting() {
  auto wait = [] {
    // Work on a later queue can add work to an earlier one, so one pass may leave something
    // behind; four rounds follow such chains.
    for (int round = 0; round < 4; ++round) {
      auto operations = operationQueue();
      // Before the start the queue is suspended and its operations cannot finish, so waiting would
      // hang the test.
      if (!operations->isSuspended()) operations->waitUntilAllOperationsAreFinished();
      MSRAnalytics::queue()->sync([] {});
      if (auto engine = MSRAnalyticsEngine()) engine->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [] {});
    }
  };
  if (!dispatch::isMainThread()) return wait();
  // Storing an event asks the main thread for the vendor identifier: the
  // main run loop turns while another thread waits.
  std::atomic<bool> done{false};
  // The thread refers to done and wait on this stack frame, so it must be joined before the
  // function returns.
  std::thread waiter = dispatch::startThread([&] {
    wait();
    done = true;
    // An empty block wakes the main run loop so that it looks at done again. It has to follow the
    // store, or the loop could wake, still see false and go back to sleep.
    dispatch::Queue::main()->async([] {});
  });
  dispatch::RunLoop::main().runUntil([&done] { return done.load(); }, 600);
  waiter.join();
}

void MSRAnalyticsForgetLoadTimeForTesting() {
  // The next loadTimestamp call then takes the clock's time afresh, which a test with a virtual
  // clock needs.
  std::lock_guard lock(loadTime().mutex);
  loadTime().seconds.reset();
}

void MSRAnalyticsResetForTesting() {
  // Drains the queues first, because a block left over from the last test would otherwise write
  // into the state being reset.
  MSRAnalyticsWaitForTesting();
  MSRAnalyticsForgetLoadTimeForTesting();
  sk::PaymentQueue::defaultQueue().removeTransactionObserver(MSRAnalytics::sharedInstance().get());
  // Uses the same address that observeNotificationsForAnalyticsConfiguration registered with.
  ns::NotificationCenter::defaultCenter().removeObserver(&MSRAnalyticsSharedState());
  auto& state = MSRAnalyticsSharedState();
  state.deactivated = false;
  state.enabled = false;
  // Taken only after the wait above, which locks the same mutex through operationQueue and would
  // block if it were already held here.
  std::lock_guard lock(state.mutex);
  state.started = false;
  state.appDelegateProxyCreated = false;
  // A new queue is suspended again, so the next test begins as a process does before
  // startWithAppID.
  state.operationQueue = MSRAnalyticsMakeOperationQueue();
  state.interceptor = nullptr;
  state.listeners.reset();
  state.openURLListener = nullptr;
}
