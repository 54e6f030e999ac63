#include "Notes/NTBackupsManager.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Libraries/ErrorReport/ErrorReport.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/MetadataQuery.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringCase.h"
#include "Notes/NTBackupFileNames.h"
#include "Notes/NTBackupTask.h"
#include "Notes/StepObserver.h"

namespace {

constexpr const char* kBackupsDirectoryName = "backups.Notes";

using NTBackupFileNames::freeNameIn;
using NTBackupFileNames::isBackupFileName;

}  // namespace

std::optional<std::string> NTBackupsManager::backupsPath(bool iCloud) {
  auto& fm = ns::FileManager::defaultManager();
  if (iCloud) {
    auto container = fm.ubiquityContainerURL();
    if (!container) return std::nullopt;
    return container->appendingPathComponent(kBackupsDirectoryName).path();
  }
  std::string path = fm.documentsDirectory().appendingPathComponent(kBackupsDirectoryName).path();
  fm.createDirectory(path, true);  // a link in its place is refused there, and by every write into it
  return path;
}

namespace {

// The backups directory in the iCloud container when backups live there.
// Everything inside the container is ubiquitous: the directory's presence
// there is the setting. One look at the container: it may go away (the
// account signed out) at any moment, also between two looks.
std::optional<std::string> cloudBackupsInUse() {
  auto path = NTBackupsManager::backupsPath(true);
  bool isDirectory = false;
  if (path && ns::FileManager::defaultManager().fileExists(*path, &isDirectory) && isDirectory) return path;
  return std::nullopt;
}

}  // namespace

std::string NTBackupsManager::backupsPath() {
  if (auto cloud = cloudBackupsInUse()) return *cloud;
  return *backupsPath(false);  // the local directory always has a path
}

bool NTBackupsManager::backupsUseICloud() { return cloudBackupsInUse().has_value(); }

std::vector<NTBackup> NTBackupsManager::localBackups() {
  std::string directory = backupsPath();
  ns::Error error;
  auto names = ns::FileManager::defaultManager().contentsOfDirectory(directory, &error);
  std::vector<NTBackup> backups;
  if (!names) {
    QB_REPORT(error);
    return backups;
  }
  for (const auto& name : *names) {
    if (isBackupFileName(name)) backups.emplace_back(ns::URL::fileURLWithPath(directory + "/" + name));
  }
  // Newest first; a descriptor without a date goes last.
  std::stable_sort(backups.begin(), backups.end(), [](const NTBackup& a, const NTBackup& b) {
    if (!a.date() || !b.date()) return a.date().has_value() && !b.date().has_value();
    return *b.date() < *a.date();
  });
  return backups;
}

void NTBackupsManager::removeBackup(const NTBackup& backup) {
  ns::Error error;
  if (!ns::FileManager::defaultManager().removeItem(backup.URL(), &error)) QB_REPORT(error);
}

namespace {

// The query of the backups in iCloud once started: read by a switch too.
std::atomic<const ns::MetadataQuery*> cloudQuery{nullptr};

// Every backup file the query found that is not current starts downloading.
void fileListReceived(const ns::MetadataQuery& query) {
  auto& fm = ns::FileManager::defaultManager();
  for (const auto& item : query.results()) {
    auto status = fm.ubiquitousItemDownloadingStatus(item.url);
    if (status && *status != ns::kUbiquitousItemDownloadingStatusCurrent)
      fm.startDownloadingUbiquitousItem(item.url);
  }
}

// Told of each step of a switch, for tests.
notes::StepObserver& locationSteps() {
  static notes::StepObserver observer;
  return observer;
}

// Switches run here one at a time, in the order asked for, so the last one
// asked for is the one in effect.
const std::shared_ptr<dispatch::Queue>& locationQueue() {
  static const auto queue = dispatch::Queue::serial("Backups Location");
  return queue;
}

// Where a finished backup goes is looked up and its file moved there while
// no switch is moving files; a switch waits for such a move to end.
std::mutex& locationMutex() {
  static std::mutex mutex;
  return mutex;
}

// Moves every backup from `source` into `destination`, over and over until
// the source is empty, then removes it, empty: a backup that lands in it
// while the others move (a backup finishing, a file synced down) goes too,
// never with the folder. False with the first error when one would not
// move; the source then stays.
bool moveEveryBackup(bool useICloud, const std::string& source, const std::string& destination, ns::Error* firstError) {
  auto& fm = ns::FileManager::defaultManager();
  for (;;) {
    ns::Error error;
    auto names = fm.contentsOfDirectory(source, &error);
    if (!names) {
      QB_REPORT(error);
      if (firstError) *firstError = error;
      return false;
    }
    if (names->empty()) {
      // Only an empty folder goes: what arrived since the listing is moved
      // in the next round.
      if (::rmdir(source.c_str()) == 0) return true;
      if (errno == ENOTEMPTY || errno == EEXIST) continue;
      ns::Error removeError = QB_REPORT("The backups folder could not be removed: " + source);
      if (firstError) *firstError = removeError;
      return false;
    }
    for (const auto& name : *names) {
      std::string target = destination + "/" + freeNameIn(destination, name);
      ns::Error moveError;
      if (!fm.setUbiquitous(useICloud, ns::URL::fileURLWithPath(source + "/" + name), ns::URL::fileURLWithPath(target),
                            &moveError)) {
        QB_REPORT(moveError);
        if (firstError) *firstError = moveError;
        return false;
      }
      locationSteps().tell("moved");
    }
  }
}

}  // namespace

void NTBackupsManager::setBackupsUseICloud(bool useICloud,
                                           std::function<void(const ns::Error*)> completionBlock) {
  auto task = NTBackupTask::begin("Backups Location");
  locationQueue()->async([useICloud, completionBlock, task] {
    auto finish = [&](const ns::Error* error) {
      if (completionBlock) completionBlock(error);
      task->end();
    };
    std::lock_guard lock(locationMutex());
    if (backupsUseICloud() == useICloud) return finish(nullptr);
    // One look at the container, which may have gone since the look above:
    // without it nothing can move either way.
    auto cloudPath = backupsPath(true);
    if (!cloudPath) {
      // Passed on, so the settings screen does not show a switch that failed.
      ns::Error error = QB_REPORT(useICloud ? "iCloud enabled but iCloud container path is nil"
                                            : "iCloud container path is nil");
      return finish(&error);
    }
    auto& fm = ns::FileManager::defaultManager();
    std::string source = useICloud ? *backupsPath(false) : *cloudPath;
    std::string destination = useICloud ? *cloudPath : *backupsPath(false);
    // Never delete what is already at the destination: move file by file,
    // giving a moved file a free name on a clash.
    ns::Error error;
    if (!fm.createDirectory(destination, true, &error)) {
      QB_REPORT(error);
      return finish(&error);
    }
    // A backup the account holds could not come down while the folder was
    // missing here, and the query, finding the same files since, tells
    // nothing new: it comes down now, before the local ones move in, so
    // that on a clash of names the moved one takes the free name.
    if (useICloud) {
      if (const auto* query = cloudQuery.load()) fileListReceived(*query);
    }
    if (!moveEveryBackup(useICloud, source, destination, &error)) return finish(&error);
    // The local directory must exist again for backupsPath(false) callers.
    if (!useICloud) backupsPath(false);
    finish(nullptr);
  });
}

void NTBackupsManager::placeFinishedBackup(const std::function<void(const std::string& directory)>& place) {
  std::lock_guard lock(locationMutex());
  place(backupsPath());
}

void NTBackupsManager::setLocationStepObserver(std::function<void(std::string_view step)> observer) {
  locationSteps().set(std::move(observer));
}

void NTBackupsManager::downloadCloudBackupsWhenAvailable() {
  // One query for the life of the process, on the main queue: it tells of
  // what it found at first and of every change after, so that a backup the
  // account gains while the app runs comes down too. Never destroyed.
  if (cloudQuery.load()) return;
  auto* query = new std::shared_ptr<ns::MetadataQuery>(ns::MetadataQuery::make());
  auto& started = **query;
  started.setSearchScopes({ns::kMetadataQueryUbiquitousDocumentsScope, ns::kMetadataQueryUbiquitousDataScope});
  started.setFileNamePattern("*.quillbox");
  started.setOperationQueue(dispatch::Queue::main());
  auto& center = ns::NotificationCenter::defaultCenter();
  for (const char* name : {ns::kMetadataQueryDidFinishGatheringNotification, ns::kMetadataQueryDidUpdateNotification})
    center.addObserver(name, &started, nullptr, [](const ns::Notification& notification) {
      if (auto* found = static_cast<const ns::MetadataQuery*>(notification.object().get())) fileListReceived(*found);
    });
  cloudQuery = &started;
  started.start();
}
