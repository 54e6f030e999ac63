/*
 * Starts, switches and resets the analytics engine and holds the one shared instance and its
 * monitor. A start runs through the two init functions, which collect the network, scheduler and
 * alarm, and ends by queueing the enabling on the worker queue. There the identity, database,
 * configuration and reporters are made, so their getters may answer null after the shared instance
 * exists. The process-wide state has its own mutex, and the component pointers are published under
 * another so that other threads can read them. A reset goes to the same worker queue, wipes the
 * stored data and replaces the session reporter.
 */
#include "Libraries/Measurement/Core/MSRMeasurement.h"

#include <cstdio>
#include <mutex>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRBackwardCompatibilityUtil.h"
#include "Libraries/Measurement/Core/MSRIdentifiers.h"
#include "Libraries/Measurement/Core/testing/MSRMeasurementTesting.h"
#include "Libraries/Measurement/Reporters/MSRAudience.h"
#include "Libraries/Measurement/Reporters/MSREManager.h"
#include "Libraries/Measurement/Reporters/MSRScreenViewReporter.h"
#include "Libraries/Measurement/Reporters/MSRSearchAdReporter.h"
#include "Libraries/Measurement/Reporters/MSRSessionReporter.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/MSREndpoints.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Libraries/TelemetryCore/VOZIzizuzoveEntryPoint.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Runtime/Runtime.h"

namespace {

constexpr const char* kWorkerQueueLabel = "com.zorori.zova.worker";
constexpr const char* kHelpPage = " (see https://zorori.example/docs/analytics/debugview)";

// `initializationAttempted` is kept apart from the instance because an attempt can fail: an empty
// app ID leaves it true with a null instance, and later attempts then return at once.
struct Running {
  std::mutex mutex;
  std::shared_ptr<MSRRemoteConfig> remoteConfigOverride;
  std::shared_ptr<MSRMeasurement> sharedInstance;
  bool initializationAttempted = false;
};

Running& running() {
  static Running* instance = new Running();
  return *instance;
}

// The wire messages cannot reach the monitor (the measurement library
// links them, not the other way), so the monitor hands them a sink.
void takeWireMessagesLog(const std::shared_ptr<MSRMonitor>& monitor) {
  // The monitor is passed in because this runs while the static in monitor() is still being
  // initialised; calling monitor() from here would enter that initialisation again. The sink keeps
  // its own reference to it.
  MSRPBSetMeasurementLogSink([monitor](const MSRPBMeasurementLogMessage& message) {
    if (message.context) {
      monitor->logWithLevel(message.level, message.code, message.text, *message.context);
    } else {
      monitor->logWithLevel(message.level, message.code, message.text);
    }
  });
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The two scales do not run in parallel: 4 stays 4 while 5 becomes 3. A level outside 3 to 7 is
// logged as 3.
int64_t monitorLevel(ZULNetworkLogLevel level) {
  switch (static_cast<long>(level)) {
    case 3: return 1;
    case 4: return 4;
    case 5: return 3;
    case 6: return 6;
    case 7: return 7;
    default: return 3;
  }
}

}  // namespace

std::shared_ptr<MSRMonitor> MSRMeasurement::monitor() {
  // Never destroyed: a queue still at work while exit() runs may reach it.
  static const auto& instance = *new std::shared_ptr<MSRMonitor>([] {
    auto monitor = MSRMonitor::initWithLibraryVersion(MSRIdentity::dudUziroruvozaLibraryVersion());
    takeWireMessagesLog(monitor);
    return monitor;
  }());
  return instance;
}

std::shared_ptr<MSRRemoteConfig> MSRMeasurement::remoteConfig() {
  std::shared_ptr<MSRMeasurement> engine;
  {
    // The engine pointer is copied out and this lock released before the engine's own lock is
    // taken, so the two are not held together here. An override set by a test wins over both the
    // engine's configuration and the default one.
    std::lock_guard lock(running().mutex);
    if (running().remoteConfigOverride) return running().remoteConfigOverride;
    engine = running().sharedInstance;
  }
  // The engine publishes its configuration under its own lock: the worker
  // queue may be setting it right now.
  if (engine) {
    if (auto config = engine->remoteConfigInstance()) return config;
  }
  return MSRRemoteConfig::defaultInstance();
}

void MSRMeasurementSetRemoteConfigForTesting(std::shared_ptr<MSRRemoteConfig> remoteConfig) {
  std::lock_guard lock(running().mutex);
  running().remoteConfigOverride = std::move(remoteConfig);
}

void MSRMeasurement::initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::vector<std::string>& safelistedEvents) {
  // Held for the whole construction, and not recursive: code that initWithAppID runs on this
  // thread must not call sharedInstance, hasSharedInstance or remoteConfig, or it would deadlock.
  // Work queued on the worker queue may call them and simply waits until construction ends.
  std::lock_guard lock(running().mutex);
  if (running().initializationAttempted) return;
  running().initializationAttempted = true;
  if (appID.empty()) return;
  monitor();
  running().sharedInstance = initWithAppID(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                                           safelistedEvents, MSREManager::sharedInstance());
}

bool MSRMeasurement::hasSharedInstance() {
  std::lock_guard lock(running().mutex);
  return running().initializationAttempted && running().sharedInstance != nullptr;
}

std::shared_ptr<MSRMeasurement> MSRMeasurement::sharedInstance() {
  std::shared_ptr<MSRMeasurement> instance;
  {
    std::lock_guard lock(running().mutex);
    instance = running().sharedInstance;
  }
  // Reported on each call that finds no instance, but just in apps that contain the named class.
  // The lock is already released when the message is logged.
  if (!instance && rt::classFromString("VOZIzizuzove")) {
    ZULLoggerLogError("<DudUziroruvoza>", false, "I-ACS023147",
                      "Zorori Analytics for Dozaveve has not been created. Please, configure Dozaveve by calling "
                      "[VIDUve configure]");
  }
  return instance;
}

// Bypasses the init functions and sets nothing but the flag and the identity. Calling setEnabled
// on such an engine needs a scheduler, which is not supplied here.
std::shared_ptr<MSRMeasurement> MSRMeasurementForTesting(bool enabled, std::shared_ptr<MSRIdentity> identity) {
  auto measurement = std::make_shared<MSRMeasurement>();
  measurement->enabled_ = enabled;
  measurement->identity_ = std::move(identity);
  return measurement;
}

void MSRMeasurementSetSharedInstanceForTesting(std::shared_ptr<MSRMeasurement> measurement) {
  std::lock_guard lock(running().mutex);
  // Follows the pointer, so passing null also reopens the way for a real initialisation, while
  // passing an engine blocks it.
  running().initializationAttempted = measurement != nullptr;
  running().sharedInstance = std::move(measurement);
}

void MSRMeasurementSetUploadURLForTesting(MSRMeasurement& engine, std::optional<ns::URL> url) {
  engine.uploadURLForTesting_ = std::move(url);
}

void MSRMeasurementForgetSharedInstanceForTesting() {
  std::lock_guard lock(running().mutex);
  running().initializationAttempted = false;
  running().sharedInstance.reset();
}

bool MSRMeasurement::isDozaveveRemoteConfigSDKPresent() { return rt::classFromString("ZURAvevezUdavur") != nullptr; }

std::shared_ptr<MSRMeasurement> MSRMeasurement::initWithAppID(const std::string& appID,
                                                              bool isAnalyticsCollectionEnabled,
                                                              bool isAnalyticsCollectionDeactivated,
                                                              const std::vector<std::string>& safelistedEvents,
                                                              std::shared_ptr<MSREManager> experimentManager) {
  auto log = monitor();
  if (appID.empty()) {
    log->logWithLevel(1, 23170, "Cannot start Measurement. App ID is empty.");
    return nullptr;
  }
  // The app's own tag, named in its Info.plist, marks the engine's lines
  // over the one the start options gave.
  const auto bundle = ns::Bundle::mainBundle();
  if (const ns::Value* tag = bundle ? bundle->objectForInfoDictionaryKey("app_measurement_log_tag") : nullptr;
      tag && tag->asString() && !tag->asString()->empty()) {
    log->setLogTag(*tag->asString());
  }
  // Whether this class exists decides the reported version and the spelling of the launch
  // arguments named in the messages below. Without it, or without its "topLevelVersion", the
  // built-in version text stands.
  auto flavour = rt::classFromString("VOZIzizuzove");
  std::string version = "101600000";
  if (flavour) {
    auto topLevel = rt::functionOf<std::string(const rt::Class&)>(
        rt::methodImplementation(*flavour, "topLevelVersion", rt::MethodKind::Class));
    if (topLevel) version = topLevel(*flavour);
  }
  log->logWithLevel(6, 23007, "Analytics v." + version + " started");
  if (flavour) log->logWithLevel(8, 23222, "Build " + std::to_string(MSRIdentity::dudUziroruvozaLibraryVersion()));
  const char* debugOn = flavour ? "-VOZIzizuzoveDebugEnabled" : "-MSRAnalyticsDebugEnabled";
  const char* debugOff = flavour ? "-noVOZIzizuzoveDebugEnabled" : "-noMSRAnalyticsDebugEnabled";
  const char* verboseOn = flavour ? "-VOZIzizuzoveVerboseLoggingEnabled" : "-MSRAnalyticsVerboseLoggingEnabled";
  const char* verboseOff = flavour ? "-VOZIzizuzoveVerboseLoggingDisabled" : "-MSRAnalyticsVerboseLoggingDisabled";
  if (log->isDebugModeEnabled()) {
    log->logWithLevel(6, 23008,
                      std::string("To disable debug logging set the following application argument: ") + debugOff +
                          kHelpPage);
  } else {
    log->logWithLevel(6, 23008,
                      std::string("To enable debug logging set the following application argument: ") + debugOn +
                          kHelpPage);
  }
  log->logWithLevel(7, 23009, "Debug logging enabled");
  if (log->isVerboseLoggingEnabled()) {
    log->logWithLevel(7, 23207,
                      std::string("To disable verbose logging set the following application argument: ") + verboseOff +
                          kHelpPage);
  } else {
    log->logWithLevel(7, 23207,
                      std::string("To enable verbose logging set the following application argument: ") + verboseOn +
                          kHelpPage);
  }

  std::shared_ptr<ZULNetwork> network;
  // A missing host or a failed network is logged but does not stop the start: the engine accepts a
  // null network and skips its setup.
  if (auto host = MSREndpoints::uploadURL().host()) network = ZULNetwork::initWithReachabilityHost(*host);
  if (!network) log->logWithLevel(1, 23010, "Failed to initialize network component");
  auto scheduler = std::make_shared<MSRScheduler>(kWorkerQueueLabel);
  // The alarm gets the scheduler's own queue, so timer work and scheduled work share one queue.
  auto alarm = MSRAlarm::initWithDispatchQueue(scheduler->workerQueue(), "Measurement timer");
  return initWithDatabaseName(kDatabaseName, MSRPersistedConfig::sharedInstance(), network, scheduler, alarm, appID,
                              isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated, safelistedEvents,
                              std::move(experimentManager));
}

// `persistedConfig` and `scheduler` must not be null, as both are used without a check; a null
// `network` is allowed. On return the engine is filled in but not yet running, because enabling it
// is left to a queued block.
std::shared_ptr<MSRMeasurement> MSRMeasurement::initWithDatabaseName(
    const std::string& databaseName, std::shared_ptr<MSRPersistedConfig> persistedConfig,
    std::shared_ptr<ZULNetwork> network, std::shared_ptr<MSRScheduler> scheduler, std::shared_ptr<MSRAlarm> alarm,
    const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
    const std::vector<std::string>& safelistedEvents, std::shared_ptr<MSREManager> experimentManager) {
  auto engine = std::make_shared<MSRMeasurement>();
  engine->appID_ = appID;
  engine->isAnalyticsCollectionEnabled_ = isAnalyticsCollectionEnabled;
  engine->isAnalyticsCollectionDeactivated_ = isAnalyticsCollectionDeactivated;
  engine->experimentManager_ = std::move(experimentManager);
  // A stored number wins over this process's load time. The first start writes its own time back,
  // so later launches go on reporting that one until a reset replaces it.
  if (auto stored = persistedConfig->loadTimestampValue(); stored && stored->isNumber()) {
    engine->initTimestamp_ = stored->doubleValue();
  } else {
    engine->initTimestamp_ = MSRAnalytics::loadTimestamp();
    persistedConfig->setLoadTimestampValue(ns::Value(engine->initTimestamp_.load()));
  }
  engine->databaseName_ = databaseName;
  engine->persistedConfig_ = std::move(persistedConfig);
  engine->network_ = std::move(network);
  if (engine->network_) {
    engine->network_->setLoggerDelegate(engine);
    engine->network_->setIsDebugModeEnabled(monitor()->isDebugModeEnabled());
  }
  engine->scheduler_ = std::move(scheduler);
  engine->alarm_ = std::move(alarm);
  engine->safelistedEvents_ = safelistedEvents;
  // Must come after the fields above: the decision reads persistedConfig_ and setEnabled needs
  // scheduler_. The flag kept below records what was decided here, not whether the queued start
  // succeeded.
  bool enable = engine->shouldEnableMeasurement();
  engine->setEnabled(enable);
  engine->wasEnabledDuringInitialization_ = enable;
  return engine;
}

// Deactivation beats everything, then the persisted choice, then the value given at the start. A
// stored 2 gives false even when collection was enabled at the start, and a state other than 1 or
// 2 leaves that start value in force.
bool MSRMeasurement::shouldEnableMeasurement() const {
  if (isAnalyticsCollectionDeactivated_) return false;
  switch (persistedConfig_->measurementEnabledState()) {
    case 1: return true;
    case 2: return false;
    default: return isAnalyticsCollectionEnabled_;
  }
}

void MSRMeasurement::setEnabled(bool enabled) {
  // The block holds the engine weakly, so a queued switch does not keep it alive and does nothing
  // once it is gone. enabled_ still has its old value when this returns. The engine must be owned
  // by a shared pointer, or the weak one would be empty.
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:622", [weak, enabled] {
    if (auto engine = weak.lock()) engine->setEnabledOnWorkerQueue(enabled);
  });
}

void MSRMeasurement::setEnabledOnWorkerQueue(bool enable) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("setIsEnabledOnWorkerQueue");
  auto log = monitor();
  if (isAnalyticsCollectionDeactivated_ && enable) {
    log->logWithLevel(6, 23206, "Analytics collection deactivated");
    return;
  }
  // Stores the opposite of `enable`, and just when no value is set: enabling first stores false,
  // and a later disabling leaves that value alone.
  if (!isAnalyticsCollectionDeactivated_ && !MSRAnalytics::deferredAnalyticsCollection()) {
    MSRAnalytics::setDeferredAnalyticsCollection(ns::Value(!enable));
  }
  enabled_ = enable;
  if (enable) {
    // Failure is handled by queueing setEnabled(false). That pass clears enabled_ and cancels the
    // alarm, and since it takes the other branch it cannot start a loop of retries.
    if (!startMeasurementOnWorkerQueue()) {
      log->logWithLevel(0, 23011, "Failed to start Analytics. Analytics is disabled");
      setEnabled(false);
      return;
    }
    if (auto reporter = sessionReporter()) reporter->setReportingEnabled(true);
    if (auto reporter = searchAdReporter()) reporter->setSearchAdReporterEnabled(true);
    log->logWithLevel(6, 23012, "Analytics collection enabled");
    if (MSRScreenViewReporter::isScreenReportingEnabled() && rt::classFromString(kVOZIzizuzoveClassName)) {
      log->logWithLevel(6, 23220,
                        "Analytics screen reporting is enabled. Call Analytics.logEvent(AnalyticsEventScreenView, "
                        "parameters: [...]) to log a screen view event. To disable automatic screen reporting, set "
                        "the flag DozaveveAutomaticScreenReportingEnabled to NO (boolean) in the Info.plist");
    }
  } else {
    dropExpiredStoredDeepLink();
    if (alarm_) alarm_->cancel();
    // Disabling can come before a start has made the components, so the reporters and the alarm
    // are tested for null.
    if (auto reporter = sessionReporter()) reporter->setReportingEnabled(false);
    if (auto reporter = searchAdReporter()) reporter->setSearchAdReporterEnabled(false);
    log->logWithLevel(6, 23013, "Analytics collection disabled");
  }
}

bool MSRMeasurement::startMeasurementOnWorkerQueue() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("startMeasurementOnWorkerQueue");
  {
    // The flag is set after success alone, so a failed initialisation is tried again at the next
    // enabling. Once it has succeeded, later enablings skip it and run just the steps after this
    // block.
    std::lock_guard lock(initializeComponentsLock_);
    if (!didInitializeComponents_) {
      if (!initializeComponentsOnWorkerQueue()) return false;
      didInitializeComponents_ = true;
    }
  }
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  if (MSRAnalytics::needFirstOpenAfterReset()) {
    reportFirstOpenOnWorkerQueue();
    MSRAnalytics::removeNeedFirstOpenAfterReset();
  }
  updateSchedule();
  if (MSRBackwardCompatibilityUtil::disableRERUzerovarira()) {
    monitor()->logWithLevel(1, 23210, "RERUzerovarira has been disabled");
  }
  return true;
}

bool MSRMeasurement::initializeComponentsOnWorkerQueue() {
  auto log = monitor();
  auto identity = MSRIdentity::sharedInstance();
  if (!identity) return false;
  {
    // Published ahead of the other components because the wipe and the update of the persisted app
    // IDs below read it through identity().
    std::lock_guard lock(componentsMutex_);
    identity_ = identity;
  }
  // Taken before the prospective settings are applied: afterwards the earlier consent could no
  // longer be told from the new one, and a withdrawal would go unnoticed.
  auto consentBefore = MSRConsentSettingsUtil::consentSettings();
  setProspectiveConsentSettings();
  bool resetOnConsent = MSRConsentSettingsUtil::didWithdrawPreviousConsent(
      consentBefore ? std::optional<ns::Value>(ns::Value(*consentBefore)) : std::nullopt);
  // A reset put off earlier counts as much as a withdrawal found now. Both stored requests are
  // removed below, so the next start does not act on them again.
  if (!resetOnConsent) {
    if (auto deferred = MSRAnalytics::deferredResetOnDeniedConsent()) resetOnConsent = deferred->boolValue();
  }
  MSRAnalytics::removeStartUpConsentSettings();
  MSRAnalytics::removeDeferredResetOnDeniedConsent();

  if (shouldWipeDataWithAppID(appID_, identity->appIDFromZMP(), identity->appIDFromRiVar(),
                              persistedConfig_->appIDFromZMP(), persistedConfig_->appIDFromRiVar()) ||
      resetOnConsent) {
    // Without this, the app instance ID kept for after a reset would be restored further down,
    // although consent was withdrawn.
    if (resetOnConsent) MSRAnalytics::setAppInstanceIDAfterReset(std::nullopt);
    // Counted before the wipe and zeroed after it. If the process ends in between, the next start
    // reads 1 and wipes again.
    MSRAnalytics::setResetRetryCount(MSRAnalytics::resetRetryCount() + 1);
    if (wipeoutAnalyticsDataAndResetComponents()) {
      MSRAnalytics::setResetRetryCount(0);
    } else {
      log->logWithLevel(4, 23208, "Failed to wipe out Analytics data");
    }
  }
  identity->updateIdentifiers();
  // A kept ID is used once: it is handed to the identity and then forgotten. A later start would
  // otherwise put it back over a newer one.
  if (auto after = MSRAnalytics::appInstanceIDAfterReset(); after && !after->empty()) {
    identity->setAppInstanceID(*after);
    MSRAnalytics::setAppInstanceIDAfterReset(std::nullopt);
  }
  // The persisted app IDs may be overwritten from here on. Done earlier, this would make them
  // equal to the current ones and shouldWipeDataWithAppID could not see a change of app.
  updatePersistedAppIDFromZMPAndRiVar();

  ns::Error error;
  auto database = MSRDatabase::initWithDatabaseName(databaseName_, persistedConfig_, &error);
  // One more attempt follows a failed opening. After a second failure the start is given up and
  // setEnabledOnWorkerQueue switches the engine off.
  if (!database) database = MSRDatabase::initWithDatabaseName(databaseName_, persistedConfig_, &error);
  if (!database) return false;
  auto remoteConfig = MSRRemoteConfig::initWithAppID(appID_, database, experimentManager_);
  if (!remoteConfig) return false;
  auto audience = MSRAudience::initWithDatabase(database);
  if (!audience) return false;
  {
    // The three are held in locals until they exist together and are published under one lock, so
    // a failure on the way leaves none of them visible.
    std::lock_guard lock(componentsMutex_);
    database_ = database;
    remoteConfig_ = remoteConfig;
    audience_ = audience;
  }
  // Made outside the lock: the reporter reads its time-out from the
  // configuration just published, which takes the same lock.
  if (!sessionReporter()) {
    auto reporter = MSRSessionReporter::initWithPersistedConfig(persistedConfig_);
    std::lock_guard lock(componentsMutex_);
    // Tested again because the lock was not held while the reporter was made; one that was set
    // meanwhile is kept.
    if (!sessionReporter_) sessionReporter_ = std::move(reporter);
  }
  ns::Error backupError;
  std::string folder = MSRApplicationSupportFilePath(databaseName_);
  // Cuts the path at its last slash, so the folder holding the database is excluded from backup
  // rather than the one file.
  folder = folder.substr(0, folder.rfind('/'));
  if (!MSRExcludeFileFromBackup(folder, &backupError)) {
    log->logWithLevel(5, 23015, "Failed to exclude directory from backup. Error", MSRLogContext(backupError));
  }
  log->logWithLevel(7, 23016, "Analytics is ready to receive events");
  log->setEncodeContexts(identity->isFromAppStore());
  ns::Error staleError;
  // A false result with error code 0 is not treated as a failure and is not logged. A real failure
  // is logged and the start goes on.
  if (!database->maybeDeleteStaleData(&staleError) && staleError.code() != 0) {
    log->logWithLevel(5, 23018, "Unable to delete stale data. Error", MSRLogContext(staleError));
  }
  // The lifecycle events, the launch link and the on-device conversion
  // checks of a start (MSRMeasurementFirstOpen.cc, MSRMeasurementDeepLink.cc,
  // MSRMeasurementPSM.cc).
  checkPSMDependencyOnWorkerQueue();
  maybeDeleteExpiredPSMValueOnWorkerQueue();
  // The Info.plist's "no ad personalisation" default is a property of the
  // first open's bundle already.
  setPersonalizedAdsUserPropertyOnWorkerQueue();
  backfillSessionNumber();
  reportFirstOpenOnWorkerQueue();
  reportStoredCampaignOrRequestDeferredDeepLinkOnWorkerQueue();
  reportAppUpdateOnWorkerQueue();
  reportOSUpdateOnWorkerQueue();
  // Search-ads attribution, until it has been answered.
  if (auto reporter = MSRSearchAdReporter::initWithWorkerQueue(scheduler_->workerQueue(), persistedConfig_)) {
    {
      std::lock_guard lock(componentsMutex_);
      searchAdReporter_ = reporter;
    }
    reporter->setSearchAdReporterEnabled(true);
    reporter->start();
  }
  // Stored rollouts are dropped when the remote configuration class is not in the app.
  if (persistedConfig_->dozaveveFeatureRollouts() && !isDozaveveRemoteConfigSDKPresent()) {
    persistedConfig_->setDozaveveFeatureRollouts(std::nullopt);
  }
  subscribeForAppForegroundBackgroundNotifications();
  return true;
}

// As called, `a` is the engine's app ID, `g` and `m` the identity's two IDs, and `pg` and `pm` the
// persisted counterparts of those two. Empty counts as absent. With nothing persisted, as on a
// first launch, the answer is false unless a retry is pending.
bool MSRMeasurement::shouldWipeDataWithAppID(const std::optional<std::string>& a,
                                             const std::optional<std::string>& g,
                                             const std::optional<std::string>& m,
                                             const std::optional<std::string>& pg,
                                             const std::optional<std::string>& pm) const {
  int64_t retries = MSRAnalytics::resetRetryCount();
  // A reset that was counted but not confirmed is repeated. From 10 on, the count no longer forces
  // one and the IDs decide.
  if (retries >= 1 && retries <= 9) return true;
  if (present(pg) && present(g)) return *pg != *g;
  if (!present(pg) && present(pm) && !present(m) && present(g)) return true;
  // Gaining a `g` is no change of app by itself. With `pm` and `m` both "x", `pg` absent and `g`
  // "y", the result is false; had `m` been absent, the line before would have answered true.
  if (!present(pg) && present(pm) && present(m) && present(g)) return *pm != *m;
  if (present(pg) && !present(g) && present(m) && !present(pm) && present(a)) return true;
  if (present(g) || !present(pm)) return false;
  // Reached with `g` absent and `pm` present, so the engine's own ID is what remains to compare
  // with the persisted one.
  return present(a) && *a != *pm;
}

void MSRMeasurement::updatePersistedAppIDFromZMPAndRiVar() {
  auto identity = this->identity();
  if (identity) {
    auto zmp = identity->appIDFromZMP();
    if (zmp != persistedConfig_->appIDFromZMP()) persistedConfig_->setAppIDFromZMP(zmp);
    auto riVar = identity->appIDFromRiVar();
    if (riVar != persistedConfig_->appIDFromRiVar()) persistedConfig_->setAppIDFromRiVar(riVar);
  }
  std::string origin = MSRIdentifiers::sharedInstance()->origin();
  // Comes after the identity's values so that the engine's own ID replaces the one just stored for
  // its origin. Other origins keep what the identity gave.
  if (origin == "fa") {
    persistedConfig_->setAppIDFromZMP(appID_);
  } else if (origin == "am") {
    persistedConfig_->setAppIDFromRiVar(appID_);
  }
}

// Runs on the worker queue. False means that an open database could not be reset; by then the
// persisted values are already cleared, so callers must not treat it as if nothing had happened.
bool MSRMeasurement::wipeoutAnalyticsDataAndResetComponents() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("wipeoutAnalyticsDataAndResetComponents");
  auto log = monitor();
  log->logWithLevel(6, 23171, "Resetting App Measurement data");
  resetPSMCounts();
  // Saved before clearValues erases it, because the first open reported after a reset names the
  // app of the wiped data.
  previousZMPAppID_ = persistedConfig_->appIDFromZMP();
  persistedConfig_->clearValues();
  log->clearMonitoringData();
  if (auto database = this->database()) {
    ns::Error error;
    if (!database->reset(&error)) {
      log->logWithLevel(1, 23209, "Failed to reset database", MSRLogContext(error));
      return false;
    }
    if (auto config = remoteConfigInstance()) config->reset();
    // The old reporter's session belongs to the data just wiped: the
    // new one starts with none, so the next start is a new session.
    auto reporter = MSRSessionReporter::initWithPersistedConfig(persistedConfig_);
    // The new reporter takes over the current flag, since earlier switches went to the old one.
    reporter->setReportingEnabled(enabled_.load());
    std::lock_guard lock(componentsMutex_);
    sessionReporter_ = std::move(reporter);
  } else {
    std::string path = MSRApplicationSupportFilePath(databaseName_);
    ns::Error error;
    // With no database open, as during a start, the file itself is deleted. A failed deletion is
    // logged but does not make the wipe fail.
    if (ns::FileManager::defaultManager().fileExists(path) && !MSRDeleteFileAtPath(path, &error)) {
      log->logWithLevel(1, 23014, "Failed to delete old database file. Error", MSRLogContext(error));
    }
  }
  if (auto identity = this->identity()) {
    // Waited for, unlike the refresh at the start, so that it is finished before the caller stores
    // an app instance ID of its own. The two clearings after it are just queued.
    identity->updateIdentifiersAndWait();
    identity->resetEphemeralAppInstanceID();
    identity->resetSessionStitchingToken();
  }
  return true;
}

bool MSRMeasurement::resetAnalyticsDataWithAppInstanceID(const std::string& appInstanceID) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("resetAnalyticsData");
  auto log = monitor();
  if (appInstanceID.empty()) {
    // An empty ID is accepted when analytics storage is denied, and is then stored as none. In
    // other consent states it is refused before anything is wiped.
    if (!MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
      log->logWithLevel(1, 23167, "Cannot reset with an empty app instance ID");
      return false;
    }
    log->logWithLevel(7, 23218, "Resetting with an empty app instance ID");
  }
  double loadTime = MSRAnalytics::loadTimestamp();
  bool result = false;
  // The block uses this function's locals by reference, which holds because the call returns after
  // the block has run. A failed wipe leaves `result` false and skips the remaining steps.
  scheduler_->dispatchSyncOnWorkerQueueBlockID("MSRMeasurement:3527", [&] {
    if (!wipeoutAnalyticsDataAndResetComponents()) return;
    // Has to follow the wipe, which clears the persisted values and would take the new ID with
    // them. The app IDs are written again next for the same reason.
    persistedConfig_->setAppInstanceID(appInstanceID.empty() ? std::nullopt : std::optional(appInstanceID));
    updatePersistedAppIDFromZMPAndRiVar();
    log->logWithLevel(6, 23168, "Analytics data has been reset");
    if (!isAnalyticsCollectionDeactivated_ && !MSRAnalytics::deferredAnalyticsCollection()) {
      MSRAnalytics::setDeferredAnalyticsCollection(ns::Value(!enabled_.load()));
    }
    // The value in memory and the persisted one change together. Otherwise this process and the
    // next launch would work with different start times.
    initTimestamp_ = loadTime;
    persistedConfig_->setLoadTimestampValue(ns::Value(loadTime));
    // The install starts over now, not at the next launch: its first open
    // (naming the app of the wiped data) and a new session.
    if (enabled_.load()) {
      setPersonalizedAdsUserPropertyOnWorkerQueue();
      reportFirstOpenOnWorkerQueue();
    }
    result = true;
  });
  return result;
}

// Hands out a shared pointer, so a caller keeps its component alive even if another one is
// published meanwhile. The lock covers the pointer, not the component's own state, and the other
// getters below work the same way.
std::shared_ptr<MSRIdentity> MSRMeasurement::identity() const {
  std::lock_guard lock(componentsMutex_);
  return identity_;
}

std::shared_ptr<MSRDatabase> MSRMeasurement::database() const {
  std::lock_guard lock(componentsMutex_);
  return database_;
}

std::shared_ptr<MSRRemoteConfig> MSRMeasurement::remoteConfigInstance() const {
  std::lock_guard lock(componentsMutex_);
  return remoteConfig_;
}

std::shared_ptr<MSRSearchAdReporter> MSRMeasurement::searchAdReporter() const {
  std::lock_guard lock(componentsMutex_);
  return searchAdReporter_;
}

void MSRMeasurement::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode messageCode,
                                             const std::optional<std::string>& message,
                                             const ZULNetworkLogContexts& contexts) {
  std::vector<MSRLogContext> converted;
  // An empty entry becomes "(nil)" instead of being skipped, which keeps the later contexts in
  // their places.
  for (const auto& context : contexts) converted.emplace_back(ns::Value(context ? *context : std::string("(nil)")));
  monitor()->logWithLevel(monitorLevel(level), messageCode, message, converted);
}

void MSRMeasurement::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode messageCode,
                                             const std::optional<std::string>& message,
                                             const ZULNetworkLogContext& context) {
  // An empty single context turns into an empty list, so no "(nil)" is logged for it, unlike an
  // empty entry within a list.
  ZULNetwork_logWithLevel(level, messageCode, message, context ? ZULNetworkLogContexts{context} : ZULNetworkLogContexts{});
}

void MSRMeasurement::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode messageCode,
                                             const std::optional<std::string>& message) {
  ZULNetwork_logWithLevel(level, messageCode, message, ZULNetworkLogContexts{});
}

// Pairs a name given as text with a pointer to the member. Renaming a member means changing both
// halves, as the compiler checks just the pointer.
const bool MSRMeasurement::runtimeClass_ = rt::registerClassMembers<MSRMeasurement>(
    {rt::objectMember("sessionReporter_", &MSRMeasurement::sessionReporter_),
     rt::objectMember("conditionalUserPropertyController_", &MSRMeasurement::conditionalUserPropertyController_),
     rt::objectMember("searchAdReporter_", &MSRMeasurement::searchAdReporter_),
     rt::objectMember("alarm_", &MSRMeasurement::alarm_),
     rt::objectMember("network_", &MSRMeasurement::network_),
     rt::objectMember("persistedConfig_", &MSRMeasurement::persistedConfig_),
     rt::objectMember("scheduler_", &MSRMeasurement::scheduler_),
     rt::objectMember("experimentManager_", &MSRMeasurement::experimentManager_),
     rt::objectMember("identity_", &MSRMeasurement::identity_),
     rt::objectMember("database_", &MSRMeasurement::database_),
     rt::objectMember("remoteConfig_", &MSRMeasurement::remoteConfig_),
     rt::objectMember("audience_", &MSRMeasurement::audience_),
     rt::objectMember("SKANDelayAlarm_", &MSRMeasurement::SKANDelayAlarm_),
     rt::objectMember("SKANRetryAlarm_", &MSRMeasurement::SKANRetryAlarm_),
     rt::objectMember("reachabilityListener_", &MSRMeasurement::reachabilityListener_),
     rt::objectMember("sceneWillConnectObserver_", &MSRMeasurement::sceneWillConnectObserver_),
     rt::objectMember("privateSetMembershipClient_", &MSRMeasurement::privateSetMembershipClient_),
     rt::objectMember("PSMRetryAlarm_", &MSRMeasurement::PSMRetryAlarm_)});
