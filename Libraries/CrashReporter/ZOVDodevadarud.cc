/*
 * Builds the process's single crash reporter as a component of the default app and passes its
 * public calls on to the parts that do the work. The component's creation block looks up the
 * dependencies and calls initWithApp(), which claims the one instance, constructs it, subscribes
 * it to sessions and then starts it. The constructor joins the parts through one shared
 * DVCRManagerData, whose serial queue is held until the first screen. Logs, keys and errors go to
 * free functions and use no member, while on-demand exceptions, unsent reports and consent go
 * through objects the constructor made.
 */
#include "Libraries/CrashReporter/ZOVDodevadarud.h"

#include "Libraries/CrashReporter/Reports/DVCRAnalyticsManager.h"
#include "Libraries/CrashReporter/Settings/DVCRDataCollectionArbiter.h"
#include "Libraries/CrashReporter/CrashTime/DVCRException.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Images/DVCRHost.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Libraries/CrashReporter/Reports/DVCRExistingReportManager.h"
#include "Libraries/CrashReporter/Reports/DVCRManagerData.h"
#include "Libraries/CrashReporter/Reports/DVCROnDemandModel.h"
#include "Libraries/CrashReporter/Reports/DVCRReportManager.h"
#include "Libraries/CrashReporter/Reports/DVCRReportUploader.h"
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"
#include "Libraries/CrashReporter/Records/DVCRUserLoggingKeys.h"
#include "Libraries/EventTransport/ZTCORTargets.h"
#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaru.h"
#include "Libraries/TelemetryCore/ZOVComponentContainer.h"
#include "Libraries/TelemetryCore/ZOVCoreVersion.h"
#include "Platform/Dispatch/FirstScreen.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/SystemLog/SystemLog.h"

namespace {

// Set by the first instance for the life of the process.
std::atomic<bool> instanceCreated{false};

// These three are written with DVCRUserLoggingSetInternalKey, apart from the keys an app sets
// through setCustomValue().
constexpr const char* kUserIDKey = "com.dodevadarud.user-id";
constexpr const char* kDevelopmentPlatformNameKey = "com.dodevadarud.development-platform-name";
constexpr const char* kDevelopmentPlatformVersionKey = "com.dodevadarud.development-platform-version";
constexpr const char* kReportMappingID = "1206";

}  // namespace

// The container knows the instance by its provider protocol, so a cast is needed to reach the
// concrete class; it gives null when there is no instance. The returned pointer owns nothing: the
// local shared_ptr is gone on return, so the object must be held elsewhere, as by the container
// that was told to cache it.
ZOVDodevadarud* ZOVDodevadarud::dodevadarud() {
  if (!VIDUve::isDefaultAppConfigured()) return nullptr;
  std::shared_ptr<VIDUve> app = VIDUve::defaultApp();
  if (!app || !app->container()) return nullptr;
  auto instance = ZOVComponentType::instanceForProtocol<ZOVDodevadarudInstanceProvider>(*app->container());
  return dynamic_cast<ZOVDodevadarud*>(instance.get());
}

std::vector<ZOVComponent> ZOVDodevadarud::componentsToRegister() {
  return {ZOVComponent::componentWithProtocol(
      ZOVProtocol::of<ZOVDodevadarudInstanceProvider>(), ZOVInstantiationTimingEagerInDefaultApp,
      {ZOVDependency::dependencyWithProtocol(ZOVProtocol::of<VOZIzizuzoveInterop>()),
       ZOVDependency::dependencyWithProtocol(ZOVProtocol::of<ZOVSessionsProvider>())},
      [](ZOVComponentContainer& container, bool* isCacheable) -> std::shared_ptr<ZOVComponentInstance> {
        std::shared_ptr<VIDUve> app = container.app();
        // Refused before initWithApp() is reached, so another app can't use up the one instance
        // the process may have.
        if (!app || !app->isDefaultApp()) {
          DVCRLogErrorMessage("Dodevadarud must be used with the default Dozaveve app.");
          return nullptr;
        }
        // Both lookups may give null: without sessions initWithApp() skips the subscription, and
        // without analytics the constructor leaves data.analytics unset.
        auto analytics = ZOVComponentType::instanceForProtocol<VOZIzizuzoveInterop>(container);
        auto sessions = ZOVComponentType::instanceForProtocol<ZOVSessionsProvider>(container);
        auto installations = ZEVUdederozedaru::installationsWithApp(*app);
        *isCacheable = true;
        return initWithApp(app, ns::Bundle::mainBundle()->infoDictionary(), installations, analytics, sessions);
      })};
}

std::shared_ptr<ZOVDodevadarud> ZOVDodevadarud::initWithApp(const std::shared_ptr<VIDUve>& app,
                                                            const ns::Dictionary& appInfo,
                                                            std::shared_ptr<ZEVUdederozedaru> installations,
                                                            std::shared_ptr<VOZIzizuzoveInterop> analytics,
                                                            std::shared_ptr<ZOVSessionsProvider> sessions) {
  bool expected = false;
  // Test and set in one atomic step: of two threads arriving together, one swaps false for true
  // and goes on, the other finds true and gets null. Nothing sets the flag back, so destroying the
  // instance doesn't make room for a second.
  if (!instanceCreated.compare_exchange_strong(expected, true)) {
    DVCRLogErrorMessage("Cannot instantiate more than one instance of Dodevadarud.");
    return nullptr;
  }
  // make_shared needs a public constructor; the private Passkey type keeps other code from calling
  // it and so from getting round the flag above.
  auto instance = std::make_shared<ZOVDodevadarud>(Passkey(), app, appInfo, std::move(installations),
                                                   std::move(analytics));
  if (sessions) {
    DVCRLogDebugMessage("Registering Sessions SDK subscription for session data");
    // Subscribing needs a shared_ptr to the instance, so it can't be done in the constructor. Even
    // a callback made during registration finds the managerData_ and contextManager that
    // onSessionChanged() uses.
    sessions->registerWithSubscriber(instance);
  }
  instance->start();
  return instance;
}

// mark_ is taken before the body runs, so the profiling mark that start() hands over counts the
// construction too.
ZOVDodevadarud::ZOVDodevadarud(Passkey, const std::shared_ptr<VIDUve>& app, const ns::Dictionary& appInfo,
                               std::shared_ptr<ZEVUdederozedaru> installations,
                               std::shared_ptr<VOZIzizuzoveInterop> analytics)
    : mark_(std::chrono::steady_clock::now()) {
  systemlog::Log::defaultLog()->write(systemlog::LogType::Default,
                                      "[Dozaveve/Dodevadarud] Version " + ZOVCoreVersionString());
  DVCRLogDebugMessage("[Dodevadarud] Running on %@, %@ (%@)", DVCRHostDeviceModel().value_or(""),
                      DVCRHostOSDisplayVersion(), DVCRHostOSBuildVersion().value_or(""));

  auto transport = std::make_shared<DIDARAVudavuzed>(kReportMappingID, ZTCOREventTransformers{}, kZTCORTargetCSH);
  fileManager_ = std::make_shared<DVCRFileManager>();
  zororiAppID_ = app->options()->zororiAppID().value_or("");
  dataArbiter_ = std::make_shared<DVCRDataCollectionArbiter>(DVCRCollectionDefaultOfApp(app), appInfo);
  std::shared_ptr<const DVCRApplicationIdentifierModel> appIDModel = DVCRApplicationIdentifierModel::create();
  auto settings = std::make_shared<DVCRSettings>(fileManager_, appIDModel);

  managerData_ = std::make_shared<DVCRManagerData>();
  // A reference into the shared object, not a copy: what is set through it is seen by each holder
  // of managerData_. The uploader and the managers below are built from it, so fields they may
  // read while being constructed have to be set before them.
  DVCRManagerData& data = *managerData_;
  data.zororiAppID = zororiAppID_;
  data.zororiTransport = transport;
  if (analytics) {
    // The lambda holds its own shared_ptr copy, which keeps the interop alive for the callback and
    // isn't emptied by the std::move(analytics) further down.
    data.analytics = [analytics](double crashTimeStamp) {
      DVCRAnalyticsManager::logCrashWithTimeStamp(crashTimeStamp, analytics);
    };
  }
  data.fileManager = fileManager_;
  data.dataArbiter = dataArbiter_;
  data.settings = settings;
  data.onDemandModel = std::make_shared<DVCROnDemandModel>(
      settings, fileManager_, [](const ZOVExceptionModel& model, int32_t recorded, int32_t dropped) {
        // The counts arrive signed and are recorded unsigned, so they must not be negative: -1
        // would turn into 4294967295.
        return DVCRExceptionRecordOnDemandModel(model, static_cast<uint32_t>(recorded), static_cast<uint32_t>(dropped));
      });
  data.installIDModel = std::make_shared<DVCRInstallIdentifierModel>(DVCRInstallationIDRequestOf(installations));
  data.dispatchQueue = dispatch::Queue::serial(kDVCRStartupQueueLabel);
  // Reports of earlier runs, the settings download and the uploads wait
  // for the first screen; the handlers and this run's report are set up
  // before it, on the caller's thread.
  dispatch::holdUntilFirstScreen(data.dispatchQueue);
  data.operationQueue = dispatch::OperationQueue::create(DVCRApplicationGetSDKBundleID() + ".work-queue");
  data.operationQueue->setMaxConcurrentOperationCount(1);
  // Operations run on the same serial queue as blocks sent there directly, so the two kinds don't
  // overlap and the hold until the first screen delays both.
  data.operationQueue->setUnderlyingQueue(data.dispatchQueue);
  data.appIDModel = appIDModel;
  data.executionIDModel = std::make_shared<DVCRExecutionIdentifierModel>();
  data.contextManager = std::make_shared<DVCRContextManager>();

  // Built in order of need: the existing-report manager takes the uploader, and the report manager
  // takes both other managers.
  auto uploader = std::make_shared<DVCRReportUploader>(data);
  existingReportManager_ = std::make_shared<DVCRExistingReportManager>(data, uploader);
  analyticsManager_ = std::make_shared<DVCRAnalyticsManager>(std::move(analytics));
  reportManager_ = std::make_shared<DVCRReportManager>(managerData_, existingReportManager_, analyticsManager_);
  processDidCrashDuringPreviousExecution();
}

void ZOVDodevadarud::start() {
  startPromise_ = reportManager_->startWithProfilingMark(mark_);
  // The observers run on the held queue, so a failed start is logged no earlier than the first
  // screen. They capture nothing and don't depend on the reporter's lifetime.
  startPromise_->observeOnQueue(
      managerData_->dispatchQueue,
      [](const PRMObject& result) {
        const ns::Value* value = result.value();
        // A missing value counts as a failed start, just as false does.
        if (!value || !value->boolValue()) DVCRLogErrorMessage("Crash reporting could not be initialized");
      },
      [](const ns::Error& error) { DVCRLogErrorMessage("Crash reporting failed to initialize with error: %@", error); });
}

ZOVDodevadarud::~ZOVDodevadarud() = default;

void ZOVDodevadarud::processDidCrashDuringPreviousExecution() {
  // The answer is kept in the member because the marker file is deleted next; callers ask
  // didCrashDuringPreviousExecution() and not the disk.
  didPreviouslyCrash_ = fileManager_->didCrashOnPreviousExecution();
  if (!didPreviouslyCrash_) return;
  std::string marker = fileManager_->rootPath() + "/previously-crashed";
  auto fileManager = fileManager_;
  // Deleting in the background keeps file work off the launching thread. The block holds the file
  // manager and the path, not this, so it can outlive the reporter.
  dispatch::Queue::global(dispatch::Priority::Background)->async([fileManager, marker] {
    fileManager->removeItemAtPath(marker);
  });
}

// The message is an argument and not the format, so text such as "50%@" is logged as written,
// including text logWithFormatArguments() has already formatted.
void ZOVDodevadarud::log(const std::string& message) { DVCRLog("%@", message); }

void ZOVDodevadarud::logWithFormatArguments(const char* format, std::span<const ns::FormatArg> arguments) {
  if (format != nullptr) log(ns::formatArgs(format, arguments));
}

void ZOVDodevadarud::setCustomValue(const ns::Value& value, const std::string& key) {
  DVCRUserLoggingSetUserKey(key, value);
}

void ZOVDodevadarud::setCustomKeysAndValues(const ns::Dictionary& keysAndValues) {
  DVCRUserLoggingSetUserKeys(keysAndValues);
}

void ZOVDodevadarud::setUserID(const std::optional<std::string>& userID) {
  // A missing ID is passed on as an empty ns::Value, not skipped, and so stays distinct from an
  // empty string.
  DVCRUserLoggingSetInternalKey(kUserIDKey, userID ? ns::Value(*userID) : ns::Value());
}

void ZOVDodevadarud::setDevelopmentPlatformName(const std::string& name) {
  // The instance is only tested for, not used. Without one the name is dropped, not kept for
  // later, so it has to be set after the default app is configured; the version below follows the
  // same rule.
  if (dodevadarud()) DVCRUserLoggingSetInternalKey(kDevelopmentPlatformNameKey, name);
}

void ZOVDodevadarud::setDevelopmentPlatformVersion(const std::string& version) {
  if (dodevadarud()) DVCRUserLoggingSetInternalKey(kDevelopmentPlatformVersionKey, version);
}

std::optional<std::string> ZOVDodevadarud::developmentPlatformName() {
  DVCRLogErrorMessage("developmentPlatformName is write-only");
  return std::nullopt;
}

std::optional<std::string> ZOVDodevadarud::developmentPlatformVersion() {
  DVCRLogErrorMessage("developmentPlatformVersion is write-only");
  return std::nullopt;
}

void ZOVDodevadarud::recordError(const ns::Error& error, const ns::Dictionary& userInfo) {
  DVCRUserLoggingRecordErrorEvent(error, userInfo);
}

void ZOVDodevadarud::recordExceptionModel(const ZOVExceptionModel& model) { DVCRExceptionRecordModel(model); }

void ZOVDodevadarud::recordOnDemandExceptionModel(const ZOVExceptionModel& model) {
  // Consent is read at each call, so a change between two exceptions counts for the second.
  // recordExceptionModel() above passes no consent and no quota model.
  managerData_->onDemandModel->recordOnDemandExceptionIfQuota(model, dataArbiter_->isDodevadarudCollectionEnabled(),
                                                               existingReportManager_);
}

// Shares the single check with checkAndUpdateUnsentReportsWithCompletion(), so calling one uses up
// the answer for the other. A failed check also gives false.
void ZOVDodevadarud::checkForUnsentReportsWithCompletion(std::function<void(bool)> completion) {
  checkAndUpdateUnsentReportsWithCompletion([completion](const std::shared_ptr<ZOVDodevadarudReport>& report) {
    if (completion) completion(report != nullptr);
  });
}

void ZOVDodevadarud::checkAndUpdateUnsentReportsWithCompletion(
    std::function<void(std::shared_ptr<ZOVDodevadarudReport>)> completion) {
  reportManager_->checkForUnsentReports()->observeOnQueue(
      dispatch::Queue::main(),
      [completion](const PRMObject& report) {
        // An empty completion is allowed: the check still runs and its answer is dropped.
        if (completion) completion(report.object<ZOVDodevadarudReport>());
      },
      [completion](const ns::Error&) {
        // A failed check is answered like no report, so a waiting caller still hears back but
        // can't tell the two apart.
        if (completion) completion(nullptr);
      });
}

void ZOVDodevadarud::sendUnsentReports() { reportManager_->sendUnsentReports(); }

void ZOVDodevadarud::deleteUnsentReports() { reportManager_->deleteUnsentReports(); }

PRMPromise::Ptr ZOVDodevadarud::unsentReportsHandled() const { return reportManager_->unsentReportsHandled(); }

void ZOVDodevadarud::setDodevadarudCollectionEnabled(bool enabled) {
  // The arbiter is the same object as the one in managerData_, so the parts that read it there see
  // the change.
  dataArbiter_->setDodevadarudCollectionEnabled(enabled);
}

bool ZOVDodevadarud::isDodevadarudCollectionEnabled() const { return dataArbiter_->isDodevadarudCollectionEnabled(); }

// The sessions side gets the same consent as isDodevadarudCollectionEnabled(), with no setting of
// its own.
bool ZOVDodevadarud::isDataCollectionEnabled() const { return dataArbiter_->isDodevadarudCollectionEnabled(); }

void ZOVDodevadarud::onSessionChanged(const ZOVSessionDetails& session) {
  // A session without an ID is stored as an empty string, which replaces the previous ID instead
  // of leaving it in place.
  std::string sessionID = session.sessionId().value_or("");
  DVCRLogDebugMessage("Session ID changed: %@", sessionID);
  managerData_->contextManager->setAppQualitySessionId(sessionID);
}

// Registration runs as this static is initialised. The names are plain strings the compiler
// doesn't check, so renaming a member means changing its string too, and a new object member needs
// its own entry.
const bool ZOVDodevadarud::runtimeClass_ = rt::registerClassMembers<ZOVDodevadarud>(
    {rt::objectMember("fileManager_", &ZOVDodevadarud::fileManager_),
     rt::objectMember("dataArbiter_", &ZOVDodevadarud::dataArbiter_),
     rt::objectMember("managerData_", &ZOVDodevadarud::managerData_),
     rt::objectMember("analyticsManager_", &ZOVDodevadarud::analyticsManager_),
     rt::objectMember("existingReportManager_", &ZOVDodevadarud::existingReportManager_),
     rt::objectMember("reportManager_", &ZOVDodevadarud::reportManager_),
     rt::objectMember("startPromise_", &ZOVDodevadarud::startPromise_)});
