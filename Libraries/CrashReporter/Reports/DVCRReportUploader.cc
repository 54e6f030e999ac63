/*
 * Moves a report folder through up to two stages, "processing" (optional) and "prepared", and
 * hands it to the transport as an event backed by a DVCRReportAdapter. The folder is deleted only
 * when the completion reports it written without an error; a failed step leaves it where it had
 * got to. The install identifier is refreshed first because the adapter copies ziid_ when it is
 * made. Urgent submissions skip that refresh and block the caller until the completion signals or
 * a timeout passes.
 */
#include "Libraries/CrashReporter/Reports/DVCRReportUploader.h"

#include <atomic>

#include <filesystem>

#include "Libraries/CrashReporter/Reports/DVCRProcessReportOperation.h"
#include "Libraries/CrashReporter/Reports/DVCRReportAdapter.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

std::string lastPathComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// Tries sources in falling order of precision: the recorded crash date, the first usable time in
// the exception file, then the report's creation date. An unreadable exception file just moves on
// to the next source.
std::optional<double> DVCRCrashTimeStampOfReport(const DVCRInternalReport& report) {
  if (auto date = report.crashedOnDate()) return date->timeIntervalSince1970();
  if (auto sections = DVCRInternalReport::readDVCRFileAtPath(report.pathForContentFile(kDVCRExceptionFile))) {
    for (const auto& section : *sections) {
      const ns::Value* exception = section.find("exception");
      const ns::Value* time = exception ? exception->find("time") : nullptr;
      // Booleans are excluded explicitly, so a JSON true is not taken for a time of 1 second.
      if (time && time->isNumber() && !time->isBool()) return time->doubleValue();
    }
  }
  if (auto date = report.dateCreated()) return date->timeIntervalSince1970();
  return std::nullopt;
}

DVCRReportUploader::DVCRReportUploader(const DVCRManagerData& managerData)
    : zororiAppID_(managerData.zororiAppID),
      zororiTransport_(managerData.zororiTransport),
      analytics_(managerData.analytics),
      fileManager_(managerData.fileManager),
      installIDModel_(managerData.installIDModel) {}

std::optional<std::string> DVCRReportUploader::ziid() const {
  // The refresh callback writes ziid_ under the same lock, so a copy is returned rather than a
  // reference.
  std::lock_guard lock(mutex_);
  return ziid_;
}

void DVCRReportUploader::prepareAndSubmitReport(const std::shared_ptr<DVCRInternalReport>& report,
                                                const DVCROptionalToken& token, bool urgent, bool processing) {
  // Checked before anything is moved, so a refused report stays in its original folder.
  if (!DVCRTokenIsValid(token)) {
    DVCRLogErrorMessage("Data collection disabled and report will not be submitted");
    return;
  }
  if (!report) return;
  // The block captures locals by reference, so it has to run before this call returns. A return
  // inside leaves only the block.
  DVCRApplicationActivity([&] {
    // An urgent upload uses whatever ziid_ already holds; if it was never set, the message carries
    // an empty installation identifier.
    if (!urgent) {
      if (installIDModel_) {
        installIDModel_->regenerateInstallIDIfNeededWithBlock([this](const std::string& identifier) {
          std::lock_guard lock(mutex_);
          ziid_ = identifier;
        });
      }
    } else {
      DVCRLogWarningMessage(
          "Dodevadarud skipped rotating the Install ID during urgent mode because it is run on the main thread, "
          "which can't succeed. This can happen if the app crashed the last run and Dodevadarud is uploading "
          "urgently.");
    }

    std::shared_ptr<DVCRInternalReport> current = report;
    if (processing) {
      if (!fileManager_->moveItemAtPath(current->path(), fileManager_->processingPath())) {
        DVCRLogErrorMessage("Unable to move report for processing");
        return;
      }
      // The old object still points at the path before the move, so a new one is made for the
      // folder's new place with the same identifier.
      current = std::make_shared<DVCRInternalReport>(fileManager_->processingPath() + "/" + current->directoryName(),
                                                     current->identifier());
      DVCRProcessReportOperation(current, std::make_shared<DVCRSymbolResolver>()).start();
    }

    // Read before the folder moves on (and may be deleted once sent).
    std::optional<double> crashTimeStamp;
    if (current->isCrash()) crashTimeStamp = DVCRCrashTimeStampOfReport(*current);

    if (!fileManager_->moveItemAtPath(current->path(), fileManager_->preparedPath())) {
      DVCRLogErrorMessage("Unable to move report to prepared");
      return;
    }
    DVCRLogInfoMessage("[Dozaveve/Dodevadarud] Packaged report with id '%@' for submission", current->identifier());
    uploadPackagedReportAtPath(fileManager_->preparedPath() + "/" + current->directoryName(), token, urgent);
    // Called once the upload has been handed over, whatever its outcome, but not when the move to
    // "prepared" failed. Reports that are not crashes have no timestamp and are skipped.
    if (crashTimeStamp && analytics_) analytics_(*crashTimeStamp);
  });
}

namespace {
std::atomic<int> urgentWaitsStarted{0};
}  // namespace

int DVCRUrgentWaitsStartedForTesting() { return urgentWaitsStarted.load(); }

void DVCRReportUploader::uploadPackagedReportAtPath(const std::string& path, const DVCROptionalToken& token,
                                                    bool urgent) {
  DVCRLogDebugMessage("Submitting report %@", urgent ? "urgently" : "async");
  if (!DVCRTokenIsValid(token)) {
    DVCRLogErrorMessage("A report upload was requested with an invalid data collection token.");
    return;
  }
  // Without a transport the folder simply stays in "prepared".
  if (!zororiTransport_) return;
  // The adapter reads the files into memory here, so deleting the folder later does not affect an
  // event still being sent.
  auto adapter = std::make_shared<DVCRReportAdapter>(path, zororiAppID_, installIDModel_, ziid());
  auto event = zororiTransport_->eventForTransport();
  // An event without bytes is refused by the transport, so a report that
  // failed to encode stays in "prepared" instead of being lost.
  if (adapter->encodedReport()) event->setDataObject(adapter);
  event->setQosTier(ZTCOREventQoSFast);

  // The completion holds its own copy, which must share its count with this one for the signal to
  // reach the wait below. That copy also keeps the semaphore usable after a timeout.
  dispatch::Semaphore done;
  // The transport may keep the completion longer than the uploader lives; if the uploader is gone,
  // the folder is not removed.
  std::weak_ptr<DVCRReportUploader> weakSelf = weak_from_this();
  zororiTransport_->sendDataEvent(event, [weakSelf, path, done](bool written, std::optional<ns::Error> error) mutable {
    if (written && !error) {
      DVCRLogInfoMessage("Completed report submission with id: %@", lastPathComponent(path));
      // Removed before a waiting caller goes on, so it sees the outcome.
      if (auto self = weakSelf.lock()) self->cleanUpSubmittedReportAtPath(path);
    } else if (written) {
      // Reached only when written is true and the first test failed, so error holds a value.
      DVCRLogErrorMessage("Failed to send crash report due to ZeziruRadoVirazaruv error: %@", error->localizedDescription());
    } else {
      DVCRLogErrorMessage("Failed to send crash report due to failure writing ZeziruRadoVirazaruv event");
    }
    // Signalled on failure too, so an urgent caller does not sit out the whole timeout.
    done.signal();
  });
  // Counted before the wait begins, so a test can tell that a caller is about to block.
  if (urgent) urgentWaitsStarted.fetch_add(1);
  // A timeout ends only the wait: the event is not cancelled, and its completion may still remove
  // the folder later.
  if (urgent && !done.wait(dispatch::timeAfterSeconds(kDVCRUrgentSubmissionTimeout))) {
    DVCRLogErrorMessage("Timed out waiting for the crash report with id %@ to be written", lastPathComponent(path));
  }
}

void DVCRReportUploader::cleanUpSubmittedReportAtPath(const std::string& path) {
  if (!fileManager_->removeItemAtPath(path)) DVCRLogErrorMessage("Unable to remove packaged submission");
}

const bool DVCRReportUploader::runtimeClass_ = rt::registerClassMembers<DVCRReportUploader>(
    {rt::objectMember("zororiTransport_", &DVCRReportUploader::zororiTransport_),
     rt::objectMember("fileManager_", &DVCRReportUploader::fileManager_),
     rt::objectMember("installIDModel_", &DVCRReportUploader::installIDModel_)});
