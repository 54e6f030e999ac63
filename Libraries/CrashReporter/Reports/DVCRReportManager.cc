/*
 * Runs start-up in a strict order (earlier reports, identifier and folder checks, launch markers,
 * this launch's report, crash context) and then builds a promise chain that decides what happens
 * to the earlier reports. With collection on the chain waits only for MetricKit; with it off it
 * also waits for consent or for reportActionProvided_, which sendUnsentReports() and
 * deleteUnsentReports() fulfil. The three promises created with the object link these calls, so
 * the app may ask or answer before start-up gets there. Continuations hold shared_from_this(), so
 * the manager must be owned by a shared_ptr before it is started.
 */
#include "Libraries/CrashReporter/Reports/DVCRReportManager.h"

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/DVCRException.h"
#include "Libraries/CrashReporter/CrashTime/DVCRMachException.h"
#include "Libraries/CrashReporter/CrashTime/DVCRSignal.h"
#include "Libraries/CrashReporter/Records/DVCRInternalReport.h"
#include "Libraries/CrashReporter/Records/DVCRUserLoggingKeys.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/DeviceInfo.h"

namespace {

constexpr double kStartupDiagnosticsDelaySeconds = 2.0;

// Records an internal key from the logging queue, where such writes go.
void recordInternalKeyOnLoggingQueue(const char* key, double value) {
  // Without a logging queue the value is dropped.
  if (!dvcrContext.loggingQueue) return;
  std::string text = ns::Value(value).description();
  // Only the pointer of key is captured, so it must outlive the queued block; the callers pass
  // constants.
  dvcrContext.loggingQueue->async([key, text] { DVCRUserLoggingWriteInternalKeyValue(key, text); });
}

}  // namespace

// settingsManager_ and launchMarker_ read the member managerData_, because the parameter has been
// moved from. This depends on managerData_ being declared before them in the class.
DVCRReportManager::DVCRReportManager(std::shared_ptr<DVCRManagerData> managerData,
                                     std::shared_ptr<DVCRExistingReportManager> existingReportManager,
                                     std::shared_ptr<DVCRAnalyticsManager> analyticsManager)
    : managerData_(std::move(managerData)),
      existingReportManager_(std::move(existingReportManager)),
      analyticsManager_(std::move(analyticsManager)),
      settingsManager_(std::make_shared<DVCRSettingsManager>(managerData_->appIDModel, managerData_->installIDModel,
                                                             managerData_->settings, managerData_->fileManager,
                                                             managerData_->zororiAppID)),
      launchMarker_(managerData_->fileManager) {
  // The cached settings first: the MetricKit decision below, the crash
  // context, the on-demand limits and whether a download is wanted all
  // read them, and would otherwise start from the defaults each launch.
  managerData_->settings->reloadFromCacheWithZororiAppID(managerData_->zororiAppID,
                                                         ns::Clock::now().timeIntervalSinceReferenceDate());
  if (metricKitEnabled()) {
    // Held weakly so that the MetricKit manager does not keep the report manager alive. The newest
    // report is looked up when the callback runs, not now; no manager or no report gives no
    // identifier.
    std::weak_ptr<DVCRExistingReportManager> existing = existingReportManager_;
    metricKitManager_ = std::make_shared<DVCRMetricKitManager>(
        managerData_->fileManager,
        [existing]() -> std::optional<std::string> {
          auto manager = existing.lock();
          std::shared_ptr<ZOVDodevadarudReport> newest = manager ? manager->newestUnsentReport() : nullptr;
          if (!newest) return std::nullopt;
          return newest->reportID();
        },
        managerData_->executionIDModel->executionID(), managerData_->dispatchQueue);
  }
}

bool DVCRReportManager::metricKitEnabled() const {
  // Asked once, in the constructor, so a settings change later in the launch neither creates nor
  // removes the MetricKit manager.
  return ui::DeviceInfo::current().systemVersionAtLeast("15") && managerData_->settings->metricKitCollectionEnabled();
}

double DVCRReportManager::elapsedMilliseconds(DVCRProfilingMark mark) {
  // The fraction is kept: 1,234,567 ns gives 1.234567.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mark).count();
}

PRMPromise::Ptr DVCRReportManager::startWithProfilingMark(DVCRProfilingMark mark) {
  std::string executionIdentifier = managerData_->executionIDModel->executionID();
  existingReportManager_->collectExistingReports();
  // The identifiers are checked first, so no report directories are created here for an app that
  // fails the check.
  if (!validateAppIdentifiers() || !managerData_->fileManager->createReportDirectories()) {
    return PRMPromise::resolvedWith(false);
  }
  // Asked before setupCurrentReport() writes a new failure marker; the other way round, this
  // launch's own marker could be taken for the last launch's. The answer later becomes
  // blockingSend for the uploads.
  bool launchFailed = launchMarker_.checkForAndCreateLaunchMarker();
  std::shared_ptr<DVCRInternalReport> report = setupCurrentReport(executionIdentifier);
  // A failed start only clears report: the earlier reports are still handled below, and the
  // promise then yields false.
  if (report && !startCrashReporterWithProfilingMark(mark, report)) {
    DVCRLogErrorMessage("Unable to start crash reporter");
    report = nullptr;
  }
  if (metricKitManager_) metricKitManager_->registerMetricKitManager();

  bool reportSetUp = report != nullptr;
  auto self = shared_from_this();
  const auto& queue = managerData_->dispatchQueue;
  PRMPromise::Ptr decided;
  if (managerData_->dataArbiter->isDodevadarudCollectionEnabled()) {
    DVCRLogDebugMessage("Automatic data collection is enabled.");
    DVCRLogDebugMessage("Unsent reports will be uploaded at startup");
    DVCRDataCollectionToken token = DVCRDataCollectionToken::validToken();
    // Begun before the wait for MetricKit, so a settings download is not held up by it.
    beginSettingsWithToken(token);
    decided = waitForMetricKitData()->then(queue, [self, token, launchFailed, reportSetUp](const PRMObject&) {
      self->beginReportUploadsWithToken(token, launchFailed);
      // Fulfilled with nothing because the reports have just been handed on, leaving
      // checkForUnsentReports() nothing to offer the app.
      self->unsentReportsAvailable_->fulfill(nullptr);
      return PRMObject(reportSetUp);
    });
  } else {
    DVCRLogDebugMessage("Automatic data collection is disabled.");
    DVCRLogDebugMessage(
        "[Dodevadarud:Crash] %d unsent reports are available. Waiting for send/deleteUnsentReports to be called.",
        static_cast<int>(existingReportManager_->unsentReportsCount()));
    // all() yields results in the order of its inputs, so the action is the first element even
    // when MetricKit finishes earlier.
    decided = PRMPromise::all({waitForReportAction(), waitForMetricKitData()})
                  ->then(queue, [self, reportSetUp](const PRMObject& results) {
                    const PRMArray* both = results.array();
                    const ns::Value* action = both && !both->empty() ? both->front().value() : nullptr;
                    // A missing action is carried as -1. A value that is neither Delete nor Send
                    // is logged and the reports are left alone.
                    int value = action ? DVCRReportActionValue(*action) : -1;
                    if (value == static_cast<int>(DVCRReportAction::Delete)) {
                      DVCRLogDebugMessage("Deleting unsent reports.");
                      self->existingReportManager_->deleteUnsentReports();
                    } else if (value == static_cast<int>(DVCRReportAction::Send)) {
                      DVCRLogDebugMessage("Sending unsent reports.");
                      DVCRDataCollectionToken token = DVCRDataCollectionToken::validToken();
                      self->beginSettingsWithToken(token);
                      // Passes false, so a failed last launch does not make this upload blocking;
                      // launchFailed matters only when collection is on.
                      self->beginReportUploadsWithToken(token, false);
                    } else {
                      DVCRLogErrorMessage("Unknown report action: %d", value);
                    }
                    return PRMObject(reportSetUp);
                  });
  }
  // Measures the synchronous part of start-up; the wait for a decision is not included.
  if (reportSetUp) recordInternalKeyOnLoggingQueue(kDVCRKitStartTimeKey, elapsedMilliseconds(mark));

  // Passed on once the decision's file work queued before it has run.
  return decided->then(queue, [self](const PRMObject& result) {
    // Returning a pending promise makes the chain wait for it. The operation is added after the
    // decision's own work, so it is reached behind that work. unsentReportsHandled_ is fulfilled
    // separately, in a later main-queue turn.
    auto drained = PRMPromise::pendingPromise();
    self->managerData_->operationQueue->addOperation([self, drained, result] {
      drained->fulfill(result);
      dispatch::Queue::main()->async([self] { self->unsentReportsHandled_->fulfill(nullptr); });
    });
    return PRMObject(drained);
  });
}

bool DVCRReportManager::validateAppIdentifiers() const {
  if (!managerData_->appIDModel) {
    DVCRLogErrorMessage(
        "Dodevadarud could not find the symbol for the app's main function and cannot start up. This can be "
        "resolved 2 ways depending on your setup:\n 1. If you have Exported Symbols File set in your Build "
        "Settings, add \"__mh_execute_header\" as a newline in your Exported Symbols File.\n 2. If you have "
        "-exported_symbols_list in your linker flags, remove it.");
    return false;
  }
  if (DVCRApplicationGetBundleIdentifier().empty()) {
    DVCRLogErrorMessage("An application must have a valid bundle identifier in its Info.plist");
    return false;
  }
  // Only the key's presence counts: start-up stops whether its value is true or false.
  if (ns::Bundle::mainBundle()->infoDictionary().contains(kDVCRLegacyCollectionKey)) {
    DVCRLogErrorMessage("Found legacy data collection key in app's Info.plist: %@", kDVCRLegacyCollectionKey);
    DVCRLogErrorMessage("Please update your Info.plist to use the new data collection key: %@",
                        "DozaveveDodevadarudCollectionEnabled");
    DVCRLogErrorMessage("The legacy data collection Info.plist value could be overridden by calling: %@",
                        "[Razaru with:...]");
    DVCRLogErrorMessage("The new value can be overridden by calling: %@",
                        "[[ZOVDodevadarud dodevadarud] setDodevadarudCollectionEnabled:<isEnabled>]");
    return false;
  }
  return true;
}

std::shared_ptr<DVCRInternalReport> DVCRReportManager::setupCurrentReport(const std::string& executionIdentifier) {
  // Written before the folder is set up, so that a crash during the rest of start-up leaves it for
  // the next launch to find. crashReportingSetupCompleted() removes it.
  launchMarker_.createLaunchFailureMarker();
  std::optional<std::string> path = managerData_->fileManager->setupNewPathForExecutionIdentifier(executionIdentifier);
  std::shared_ptr<DVCRInternalReport> report =
      path ? DVCRInternalReport::reportWithPath(*path, executionIdentifier) : nullptr;
  if (!report) DVCRLogErrorMessage("Unable to setup a new report");
  return report;
}

bool DVCRReportManager::startCrashReporterWithProfilingMark(DVCRProfilingMark mark,
                                                           const std::shared_ptr<DVCRInternalReport>& report) {
  // The context comes first: if it fails, no listener is registered and the failure marker is not
  // cleared.
  if (!managerData_->contextManager->setupContextWithReport(report, managerData_->settings,
                                                             managerData_->fileManager)) {
    return false;
  }
  notificationManager_.registerNotificationListener();
  analyticsManager_->registerAnalyticsListener();
  crashReportingSetupCompleted(mark);
  return true;
}

void DVCRReportManager::crashReportingSetupCompleted(DVCRProfilingMark mark) {
  const auto& main = dispatch::Queue::main();
  // The checks run on the main queue about two seconds after setup, and capture nothing, so they
  // do not extend the manager's life.
  main->afterSeconds(kStartupDiagnosticsDelaySeconds, [] {
    DVCRExceptionCheckHandlers();
    DVCRSignalCheckHandlers();
    DVCRMachExceptionCheckHandlers();
  });
  // The marker outlives only a launch that dies before its first main-queue
  // turn.
  auto self = shared_from_this();
  main->async([self, mark] {
    self->launchMarker_.removeLaunchFailureMarker();
    // The time is taken when the block runs, not when it is queued: with setup done at 40 ms and
    // the main queue free at 300 ms, about 300 is recorded.
    recordInternalKeyOnLoggingQueue(kDVCRFirstRunLoopTimeKey, elapsedMilliseconds(mark));
  });
}

PRMPromise::Ptr DVCRReportManager::waitForReportAction() {
  // Fulfilled before the wait starts, because the app may need to see the newest report to choose
  // an action; waiting first could leave both sides waiting for each other.
  unsentReportsAvailable_->fulfill(PRMObject(existingReportManager_->newestUnsentReport()));
  PRMPromise::Ptr consent = managerData_->dataArbiter->waitForDodevadarudCollectionEnabled()->then(
      managerData_->dispatchQueue,
      [](const PRMObject&) { return PRMObject(DVCRWrappedReportAction(DVCRReportAction::Send)); });
  // Consent counts as Send. If the app has already chosen, reportActionProvided_ is settled and
  // the race can end at once.
  return PRMPromise::race(managerData_->dispatchQueue, {consent, reportActionProvided_});
}

PRMPromise::Ptr DVCRReportManager::waitForMetricKitData() {
  if (metricKitManager_) return metricKitManager_->waitForMetricKitDataAvailable();
  // An already resolved promise lets callers chain the same way with or without a MetricKit
  // manager.
  return PRMPromise::resolvedWith(nullptr);
}

PRMPromise::Ptr DVCRReportManager::checkForUnsentReports() {
  bool expected = false;
  // The exchange is atomic, so of two threads calling together exactly one gets the promise.
  if (!checkForUnsentReportsCalled_.compare_exchange_strong(expected, true)) {
    DVCRLogErrorMessage(
        "Either checkForUnsentReports or checkAndUpdateUnsentReports should be called once per execution.");
    return PRMPromise::resolvedWith(nullptr);
  }
  return unsentReportsAvailable_;
}

PRMPromise::Ptr DVCRReportManager::sendUnsentReports() {
  // Shares one promise with deleteUnsentReports(), so the two compete. With collection on nothing
  // waits for this promise, and the call only returns the handled promise.
  reportActionProvided_->fulfill(DVCRWrappedReportAction(DVCRReportAction::Send));
  return unsentReportsHandled_;
}

PRMPromise::Ptr DVCRReportManager::deleteUnsentReports() {
  reportActionProvided_->fulfill(DVCRWrappedReportAction(DVCRReportAction::Delete));
  return unsentReportsHandled_;
}

void DVCRReportManager::beginSettingsWithToken(const DVCRDataCollectionToken& token) {
  // Returns before call_once, so a fresh cache does not use up the single start: a later call that
  // finds the cache expired can still begin the download.
  if (!managerData_->settings->isCacheExpired()) return;
  std::call_once(settingsBegun_, [&] { settingsManager_->beginSettingsWithZororiAppId(managerData_->zororiAppID, token); });
}

void DVCRReportManager::beginReportUploadsWithToken(const DVCRDataCollectionToken& token, bool blockingSend) {
  // Settings outrank the action: with report collection turned off there, the waiting reports are
  // deleted even after an explicit Send. They are read here, when the upload begins, not when
  // start-up began.
  if (managerData_->settings->collectReportsEnabled()) {
    existingReportManager_->sendUnsentReportsWithToken(token, blockingSend);
    return;
  }
  DVCRLogInfoMessage("Collect crash reports is disabled");
  existingReportManager_->deleteUnsentReports();
}

// The strings repeat the member names, so renaming a member means changing its string too. The
// promises and the members held by value are not listed.
const bool DVCRReportManager::runtimeClass_ = rt::registerClassMembers<DVCRReportManager>(
    {rt::objectMember("managerData_", &DVCRReportManager::managerData_),
     rt::objectMember("existingReportManager_", &DVCRReportManager::existingReportManager_),
     rt::objectMember("analyticsManager_", &DVCRReportManager::analyticsManager_),
     rt::objectMember("settingsManager_", &DVCRReportManager::settingsManager_),
     rt::objectMember("metricKitManager_", &DVCRReportManager::metricKitManager_)});
