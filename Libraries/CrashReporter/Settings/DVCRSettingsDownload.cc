/*
 * Downloads the settings document with a GET request and puts it in place of the cached file once
 * it has parsed as a JSON object. main() starts the transfer; its handler either passes on the
 * transport error or calls commitDownloadedFile(), and both ways end in complete(). That stores
 * the error, tells the delegate and then finishes the operation. The delegate and the network
 * client are held weakly, so each is locked at the moment it is needed and may be gone by then.
 */
#include "Libraries/CrashReporter/Settings/DVCRSettingsDownload.h"

#include <cstdio>

#include "Libraries/CrashReporter/Images/DVCRHost.h"
#include "Libraries/CrashReporter/Settings/DVCRNetworkResponseHandler.h"
#include "Libraries/CrashReporter/Settings/DVCRSettings.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/ClassMembers.h"

DVCRDownloadAndSaveSettingsOperation::DVCRDownloadAndSaveSettingsOperation(
    std::string zororiAppID, std::weak_ptr<DVCRDownloadAndSaveSettingsOperationDelegate> delegate,
    ns::URL settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
    std::shared_ptr<DVCRInstallIdentifierModel> installIDModel, std::weak_ptr<DVCRNetworkClient> networkClient,
    DVCRDataCollectionToken token)
    : DVCRNetworkOperation(std::move(zororiAppID), token),
      delegate_(std::move(delegate)),
      settingsURL_(std::move(settingsURL)),
      settingsDirectoryPath_(std::move(settingsDirectoryPath)),
      settingsFilePath_(std::move(settingsFilePath)),
      installIDModel_(std::move(installIDModel)),
      networkClient_(std::move(networkClient)) {}

net::URLRequest DVCRDownloadAndSaveSettingsOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
    const ns::URL& url) const {
  // The base class fills in its defaults first; the settings fields are then set on top of them.
  net::URLRequest request = DVCRNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(url);
  request.setHTTPMethod("GET");
  request.setValue("application/json", "Accept");
  // Without an install ID model the value is absent, not an empty string.
  request.setValue(installIDModel_ ? std::optional<std::string>(installIDModel_->installID()) : std::nullopt,
                   "X-Dodevadarud-Installation-ID");
  request.setValue(DVCRHostDeviceModel(), "X-Dodevadarud-Device-Model");
  request.setValue(DVCRHostOSBuildVersion(), "X-Dodevadarud-OS-Build-Version");
  request.setValue(DVCRHostOSDisplayVersion(), "X-Dodevadarud-OS-Display-Version");
  request.setValue(DVCRSDKVersion(), "X-Dodevadarud-API-Client-Version");
  return request;
}

void DVCRDownloadAndSaveSettingsOperation::main() {
  std::shared_ptr<DVCRNetworkClient> client = networkClient_.lock();
  // With the client gone no task can be started, yet the operation still has to complete so that
  // the delegate hears of the failure.
  if (!client) {
    complete(DVCRNetworkResponseHandler::errorForCode(DVCRNetworkErrorTaskNotCreated, {}));
    return;
  }
  // Captured by the handler, this keeps the operation alive until the answer arrives: the caller's
  // own pointer may be dropped right after the start. shared_from_this() needs the operation to be
  // owned by a shared_ptr already.
  auto self = std::static_pointer_cast<DVCRDownloadAndSaveSettingsOperation>(shared_from_this());
  client->startDownloadTaskWithRequest(
      mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(settingsURL_), 1, 0,
      [self](std::optional<ns::URL> location, std::optional<net::HTTPURLResponse>, std::optional<ns::Error> error) {
        // An answer with neither an error nor a file is turned into an error, so *location is read
        // only when it holds a value.
        if (!error && !location) error = ns::Error(ns::kCocoaErrorDomain, ns::kFileReadNoSuchFileError);
        self->complete(error ? error : self->commitDownloadedFile(*location));
      });
}

// Returns no error on success. The download first moves to "<settings file>.download" and is then
// renamed over the target. The first move may have to cross file systems, while the rename stays
// within one directory and replaces the old file in one step, so a reader finds either the old
// document or the new one, whole.
std::optional<ns::Error> DVCRDownloadAndSaveSettingsOperation::commitDownloadedFile(const ns::URL& location) {
  ns::FileManager& files = ns::FileManager::defaultManager();
  ns::Error error;
  bool ok = false;
  std::string staged = settingsFilePath_ + ".download";
  // A body that is not a JSON object would only be deleted by the next
  // reload, taking the good cache with it: keep the old one instead.
  std::optional<ns::Value> document;
  if (std::optional<ns::Data> data = files.contentsAtPath(location.path(), &error, kDVCRSettingsDocumentLimit)) {
    document = ns::jsonObjectFromData(*data, &error);
    // A document such as [1] parses without an error, so one is made here for the log and the
    // caller.
    if (document && !document->isDictionary()) {
      error = ns::Error::withDescription(ns::kCocoaErrorDomain, ns::kJsonReadCorruptError,
                                         "The settings document is not a JSON object.");
    }
  } else if (error.code() != ns::kFileReadCorruptFileError) {  // larger than any answer kept: said so
    // Other read failures are reported as a missing file, whatever their cause.
    error = ns::Error(ns::kCocoaErrorDomain, ns::kFileReadNoSuchFileError);
  }
  if (document && document->isDictionary() && files.createDirectory(settingsDirectoryPath_, true, &error)) {
    // Clears what an interrupted commit may have left; the result is ignored because usually there
    // is nothing to remove.
    files.removeItem(staged);
    ok = files.moveItem(location.path(), staged, &error);
    if (ok && std::rename(staged.c_str(), settingsFilePath_.c_str()) != 0) {
      // errno is read before removeItem(), whose own system calls could overwrite it.
      error = ns::Error::posix(errno);
      files.removeItem(staged);
      ok = false;
    }
  }
  if (ok) return std::nullopt;
  DVCRLogErrorMessage("Unable to complete settings download %@", error.localizedDescription());
  return error;
}

// error_ is set first, so error() already gives the outcome inside the delegate's callback. A
// delegate that is gone is skipped, and the operation finishes all the same.
void DVCRDownloadAndSaveSettingsOperation::complete(std::optional<ns::Error> error) {
  error_ = error;
  if (auto delegate = delegate_.lock()) delegate->operationDidDownloadAndSaveSettings(*this, error_);
  finishWithError(error_);
}

// Initialized for the side effect of the call. The three smart pointer members are listed; the
// URL, the paths and the error are not.
const bool DVCRDownloadAndSaveSettingsOperation::runtimeClass_ =
    rt::registerClassMembers<DVCRDownloadAndSaveSettingsOperation>(
        {rt::objectMember("delegate_", &DVCRDownloadAndSaveSettingsOperation::delegate_),
         rt::objectMember("installIDModel_", &DVCRDownloadAndSaveSettingsOperation::installIDModel_),
         rt::objectMember("networkClient_", &DVCRDownloadAndSaveSettingsOperation::networkClient_)});
