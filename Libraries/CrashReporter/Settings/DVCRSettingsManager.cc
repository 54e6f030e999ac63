/*
 * Builds the settings URL from the application's identity, starts a download operation for it and
 * receives the outcome as that operation's delegate. On success the settings object is told the
 * app ID and the time of the new cache; on failure a message is logged; after both the network
 * client is invalidated. The operation holds the manager and its client weakly, so the manager has
 * to outlive the download for the outcome to be recorded.
 */
#include "Libraries/CrashReporter/Settings/DVCRSettingsManager.h"

#include "Libraries/CrashReporter/Settings/DVCRURLBuilder.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Runtime/ClassMembers.h"

DVCRSettingsManager::DVCRSettingsManager(std::shared_ptr<const DVCRApplicationIdentifierModel> appIDModel,
                                         std::shared_ptr<DVCRInstallIdentifierModel> installIDModel,
                                         std::shared_ptr<DVCRSettings> settings,
                                         std::shared_ptr<DVCRFileManager> fileManager, std::string zororiAppID)
    : appIDModel_(std::move(appIDModel)),
      installIDModel_(std::move(installIDModel)),
      settings_(std::move(settings)),
      fileManager_(std::move(fileManager)),
      zororiAppID_(std::move(zororiAppID)),
      networkClient_(DVCRNetworkClient::create()) {}

// The new ID replaces the constructor's and stays in use: in the URL, in the operation and in what
// is cached on success.
void DVCRSettingsManager::beginSettingsWithZororiAppId(const std::string& zororiAppID,
                                                       const DVCRDataCollectionToken& token) {
  zororiAppID_ = zororiAppID;
  beginSettingsDownload(token);
}

void DVCRSettingsManager::beginSettingsDownload(const DVCRDataCollectionToken& token) {
  std::optional<ns::URL> url = settingsURL();
  // No operation is made here, so the delegate callback does not run and the log line is the only
  // sign of the failure.
  if (!url) {
    DVCRLogErrorMessage("%@ %@", "Failed to download settings.", "The settings URL is malformed.");
    return;
  }
  // weak_from_this() is empty unless a shared_ptr owns the manager, and the operation would then
  // skip the callback. The local pointer may go at the end of this method: the download's handler
  // holds its own.
  auto operation = std::make_shared<DVCRDownloadAndSaveSettingsOperation>(
      zororiAppID_, weak_from_this(), *url, fileManager_->settingsDirectoryPath(), fileManager_->settingsFilePath(),
      installIDModel_, networkClient_, token);
  operation->startWithToken(token);
}

// For platform "ios", app ID "1:2:ios:3", build "41", version "3.2", no instance and source 1, the
// origin is followed by
// /api/v2/platforms/ios/zmp/1:2:ios:3/settings?build_version=41&display_version=3.2&source=1.
std::optional<ns::URL> DVCRSettingsManager::settingsURL() const {
  std::string origin = ns::UserDefaults::standardUserDefaults()
                           ->stringForKey(kDVCRSettingsBaseURLKey)
                           .value_or(kDVCRSettingsDefaultBaseURL);
  DVCRURLBuilder builder = DVCRURLBuilder::URLWithBase(origin);
  builder.appendComponent("/api/v2/platforms/");
  builder.escapeAndAppendComponent(appIDModel_->platform());
  builder.appendComponent("/zmp/");
  builder.escapeAndAppendComponent(zororiAppID_);
  builder.appendComponent("/settings");
  // An empty text becomes a null value, which appendValue() leaves out; passed as it is, it would
  // give a bare "instance=".
  auto optionalString = [](std::string text) { return text.empty() ? ns::Value() : ns::Value(std::move(text)); };
  builder.appendValue(optionalString(appIDModel_->buildVersion()), "build_version");
  builder.appendValue(optionalString(appIDModel_->displayVersion()), "display_version");
  builder.appendValue(optionalString(appIDModel_->buildInstanceID()), "instance");
  // A number is not null, so this parameter is present even when the three before it are left out.
  builder.appendValue(ns::Value(appIDModel_->installSource()), "source");
  return builder.URL();
}

std::string DVCRSettingsManager::downloadFailureMessage(const ns::Error& error) {
  std::string message = "Failed to download settings.";
  const ns::Value* status = error.userInfo().find("status_code");
  // Not every error carries a status: one from the file system or the transport may lack it, so
  // the hint needs a value that is present, a number and exactly 404.
  if (status && status->isNumber() && status->integerValue() == 404) {
    message += " If this is your first time launching the app, make sure you have enabled Dodevadarud in the "
               "Dozaveve Console.";
  }
  return message;
}

void DVCRSettingsManager::operationDidDownloadAndSaveSettings(DVCRDownloadAndSaveSettingsOperation&,
                                                              const std::optional<ns::Error>& error) {
  if (error) {
    DVCRLogErrorMessage("%@ %@", downloadFailureMessage(*error), error->localizedDescription());
  } else {
    DVCRLogDebugMessage("Settings downloaded successfully");
    // The file is already in place here, since the operation reports no error only after its
    // rename; the app ID and time are recorded for that document.
    settings_->cacheSettingsWithZororiAppID(zororiAppID_, ns::Clock::now().timeIntervalSinceReferenceDate());
  }
  finishNetworkingSession();
}

void DVCRSettingsManager::finishNetworkingSession() { networkClient_->invalidateAndCancel(); }

// Initialized for the side effect of the call. The five shared pointers are listed; the app ID
// string is not.
const bool DVCRSettingsManager::runtimeClass_ = rt::registerClassMembers<DVCRSettingsManager>(
    {rt::objectMember("appIDModel_", &DVCRSettingsManager::appIDModel_),
     rt::objectMember("installIDModel_", &DVCRSettingsManager::installIDModel_),
     rt::objectMember("settings_", &DVCRSettingsManager::settings_),
     rt::objectMember("fileManager_", &DVCRSettingsManager::fileManager_),
     rt::objectMember("networkClient_", &DVCRSettingsManager::networkClient_)});
