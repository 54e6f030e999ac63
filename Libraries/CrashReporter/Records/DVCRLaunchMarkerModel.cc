/*
 * Signals a failed launch through the mere existence of one file: nothing is written into it and
 * the object keeps no flag, so the answer comes from the disk. A marker that is found stays in
 * place until removeLaunchFailureMarker() deletes it. The second class is independent of this and
 * computes its one string in the constructor.
 */
#include "Libraries/CrashReporter/Records/DVCRLaunchMarkerModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/ClassMembers.h"

DVCRLaunchMarkerModel::DVCRLaunchMarkerModel(std::shared_ptr<DVCRFileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

std::string DVCRLaunchMarkerModel::launchFailureMarkerPath() const {
  return fileManager_->structurePath() + "/launchmarker";
}

bool DVCRLaunchMarkerModel::checkForAndCreateLaunchMarker() {
  if (launchFailureMarkerPresent()) {
    DVCRLogDebugMessage("[Dodevadarud:Crash] Last launch failed: this may indicate a crash shortly after app launch.");
    return true;
  }
  // The result is dropped here: false tells the caller only that no marker was there before, not
  // that one exists now.
  createLaunchFailureMarker();
  return false;
}

bool DVCRLaunchMarkerModel::createLaunchFailureMarker() {
  // Without O_EXCL an existing marker is no error, so creating it again later in the same launch
  // works too.
  int fd = DVCROpenRegularFileForWriting(launchFailureMarkerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  // Data-protection class 4, none: the next launch must find the marker
  // even when it starts before the device is unlocked. A file system that
  // keeps no protection class protects nothing either, so the marker stands.
  ns::setFileProtection(fd, ns::kFileProtectionNone);
  return ::close(fd) == 0;
}

bool DVCRLaunchMarkerModel::launchFailureMarkerPresent() const {
  return fileManager_->fileExistsAtPath(launchFailureMarkerPath());
}

bool DVCRLaunchMarkerModel::removeLaunchFailureMarker() {
  return fileManager_->removeItemAtPath(launchFailureMarkerPath());
}

DVCRExecutionIdentifierModel::DVCRExecutionIdentifierModel() {
  std::string text = ns::Uuid::random().uuidString();
  std::erase(text, '-');
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  executionID_ = std::move(text);
}

const bool DVCRLaunchMarkerModel::runtimeClass_ = rt::registerClassMembers<DVCRLaunchMarkerModel>(
    {rt::objectMember("fileManager_", &DVCRLaunchMarkerModel::fileManager_)});
