/*
 * Sorts out the report folders found at launch, then sends or deletes them on request. Collection
 * fills three path lists and the newest report, all guarded by mutex_; sending and deleting work
 * from copies of those lists, so no lock is held during file work or uploads. Collection has to
 * run first, since until then the lists are empty and only on-demand reports could be sent. Queued
 * blocks mostly capture the shared collaborators they use and not the manager.
 */
#include "Libraries/CrashReporter/Reports/DVCRExistingReportManager.h"

#include <algorithm>

#include "Libraries/CrashReporter/Reports/DVCROnDemandModel.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Newest ends up at index 0, which the callers rely on when they take front() or cut off the tail.
// The sort is stable, so reports with equal dates keep their input order.
void sortNewestFirst(std::vector<std::shared_ptr<DVCRInternalReport>>& reports) {
  std::stable_sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
    return a->dateCreated().value_or(ns::Date()).timeIntervalSinceReferenceDate() >
           b->dateCreated().value_or(ns::Date()).timeIntervalSinceReferenceDate();
  });
}

}  // namespace

DVCRExistingReportManager::DVCRExistingReportManager(const DVCRManagerData& managerData,
                                                     std::shared_ptr<DVCRReportUploader> reportUploader)
    : fileManager_(managerData.fileManager),
      reportUploader_(std::move(reportUploader)),
      operationQueue_(managerData.operationQueue),
      settings_(managerData.settings),
      dataArbiter_(managerData.dataArbiter),
      onDemandModel_(managerData.onDemandModel) {}

void DVCRExistingReportManager::queueRemoval(const std::string& path) {
  // The local copy lets the block own the file manager, so the removal doesn't depend on this
  // object still existing.
  auto fileManager = fileManager_;
  operationQueue_->addOperation([fileManager, path] { fileManager->removeItemAtPath(path); });
}

void DVCRExistingReportManager::collectExistingReports() {
  // Must run before the lock is taken: the call locks mutex_ itself, and a second lock on the same
  // thread would deadlock.
  auto kept = getUnsentActiveReportsAndDeleteEmptyOrOld(fileManager_->activePathContents());
  std::lock_guard lock(mutex_);
  existingUnemptyActiveReportPaths_ = std::move(kept);
  processingReportPaths_ = fileManager_->processingPathContents();
  preparedReportPaths_ = fileManager_->preparedPathContents();
}

std::vector<std::string> DVCRExistingReportManager::getUnsentActiveReportsAndDeleteEmptyOrOld(
    const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<DVCRInternalReport>> reports;
  for (const auto& path : paths) {
    if (auto report = DVCRInternalReport::reportWithPath(path)) reports.push_back(std::move(report));
  }
  if (reports.empty()) return {};
  sortNewestFirst(reports);
  // Picks the newest of all readable reports, with or without events, and does so before the event
  // check below.
  if (settings_ && settings_->metricKitCollectionEnabled() && fileManager_->metricKitDiagnosticFileExists())
    fileManager_->createEmptyMetricKitFile(reports.front()->path());

  std::vector<std::shared_ptr<DVCRInternalReport>> kept;
  for (const auto& report : reports) {
    if (report->hasAnyEvents()) {
      kept.push_back(report);
    } else {
      queueRemoval(report->path());
    }
  }
  sortNewestFirst(kept);
  {
    // Locked only for this assignment, as the caller holds no lock yet. When no report has events
    // the pointer is cleared.
    std::lock_guard lock(mutex_);
    newestInternalReport_ = kept.empty() ? nullptr : kept.front();
  }
  if (kept.size() > kDVCRMaxUnsentReports) {
    DVCRLogInfoMessage(
        "Automatic data collection is disabled. Deleting %lu unsent reports over the limit of %lu to prevent disk "
        "space from filling up. To take action on these reports, call send/deleteUnsentReports. To turn on automatic "
        "data collection, call setDodevadarudCollectionEnabled with true",
        static_cast<unsigned long>(kept.size() - kDVCRMaxUnsentReports),
        static_cast<unsigned long>(kDVCRMaxUnsentReports));
  }
  std::vector<std::string> result;
  for (size_t i = 0; i < kept.size(); ++i) {
    // The list is newest first, so the index decides: with six kept reports, 0 to 3 are returned
    // and 4 and 5 are queued for removal, matching the 2 over the limit of 4 in the log.
    if (i < kDVCRMaxUnsentReports) {
      result.push_back(kept[i]->path());
    } else {
      queueRemoval(kept[i]->path());
    }
  }
  return result;
}

size_t DVCRExistingReportManager::unsentReportsCount() const {
  std::lock_guard lock(mutex_);
  return existingUnemptyActiveReportPaths_.size();
}

std::shared_ptr<ZOVDodevadarudReport> DVCRExistingReportManager::newestUnsentReport() const {
  std::lock_guard lock(mutex_);
  // Both are tested because collection returns early when no report is readable and then leaves
  // newestInternalReport_ as it was; the empty path list still gives null.
  if (existingUnemptyActiveReportPaths_.empty() || !newestInternalReport_) return nullptr;
  return std::make_shared<ZOVDodevadarudReport>(newestInternalReport_);
}

void DVCRExistingReportManager::processExistingActiveReportPath(const std::string& path,
                                                                const DVCROptionalToken& token, bool urgent) {
  auto report = DVCRInternalReport::reportWithPath(path);
  if (!report) return;
  // Checked again here because a path can come from an on-demand caller and so may not have passed
  // through collection.
  if (!report->hasAnyEvents()) {
    queueRemoval(path);
    return;
  }
  // Urgency needs a valid token to count; without one the report takes the queued route like any
  // other.
  if (urgent && DVCRTokenIsValid(token)) {
    reportUploader_->prepareAndSubmitReport(report, token, true, true);
    return;
  }
  auto uploader = reportUploader_;
  operationQueue_->addOperation([uploader, report, token] { uploader->prepareAndSubmitReport(report, token, false, true); });
}

void DVCRExistingReportManager::sendUnsentReportsWithToken(const DVCROptionalToken& token, bool urgent) {
  // The getter returns a copy, so mutex_ is free while reports are processed, which for an urgent
  // send includes the submission itself.
  for (const auto& path : existingUnemptyActiveReportPaths()) processExistingActiveReportPath(path, token, urgent);
  if (onDemandModel_) {
    for (const auto& path : onDemandModel_->takeStoredActiveReportPaths())
      processExistingActiveReportPath(path, token, urgent);
  }
  auto uploader = reportUploader_;
  auto fileManager = fileManager_;
  auto processing = processingReportPaths();
  // One block handles the whole processing list and the next one the whole prepared list. Two
  // non-urgent active reports with events therefore give four blocks, the active ones added first,
  // if no on-demand reports are stored.
  operationQueue_->addOperation([uploader, processing, token] {
    for (const auto& path : processing) {
      // The last argument is false here, while active reports pass true.
      if (auto report = DVCRInternalReport::reportWithPath(path)) uploader->prepareAndSubmitReport(report, token, false, false);
    }
  });
  auto prepared = preparedReportPaths();
  operationQueue_->addOperation([uploader, fileManager, prepared, token] {
    for (const auto& path : prepared) {
      // The list is a snapshot from collection, so the file may be gone by the time the block
      // runs.
      if (fileManager->fileExistsAtPath(path)) uploader->uploadPackagedReportAtPath(path, token, false);
    }
  });
}

void DVCRExistingReportManager::handleOnDemandReportUpload(const std::string& path, const DVCROptionalToken& token,
                                                           bool) {
  auto queue = operationQueue_->underlyingQueue();
  // Passing true makes a send with a valid token happen inside this block instead of being queued
  // again. The block holds a plain `this`, so the manager has to stay alive until it has run.
  queue->async([this, path, token] { processExistingActiveReportPath(path, token, true); });
}

void DVCRExistingReportManager::deleteUnsentReports() {
  std::vector<std::string> all;
  {
    // One lock covers all three copies, so they belong to the same moment. The lists keep their
    // entries, and unsentReportsCount doesn't change through this call.
    std::lock_guard lock(mutex_);
    all = existingUnemptyActiveReportPaths_;
    all.insert(all.end(), processingReportPaths_.begin(), processingReportPaths_.end());
    all.insert(all.end(), preparedReportPaths_.begin(), preparedReportPaths_.end());
  }
  auto fileManager = fileManager_;
  operationQueue_->addOperation([fileManager, all] {
    for (const auto& path : all) fileManager->removeItemAtPath(path);
  });
}

// Like the two getters below, returns a copy so that callers can loop over it without holding the
// lock.
std::vector<std::string> DVCRExistingReportManager::existingUnemptyActiveReportPaths() const {
  std::lock_guard lock(mutex_);
  return existingUnemptyActiveReportPaths_;
}
std::vector<std::string> DVCRExistingReportManager::processingReportPaths() const {
  std::lock_guard lock(mutex_);
  return processingReportPaths_;
}
std::vector<std::string> DVCRExistingReportManager::preparedReportPaths() const {
  std::lock_guard lock(mutex_);
  return preparedReportPaths_;
}

const bool DVCRExistingReportManager::runtimeClass_ = rt::registerClassMembers<DVCRExistingReportManager>(
    {rt::objectMember("fileManager_", &DVCRExistingReportManager::fileManager_),
     rt::objectMember("reportUploader_", &DVCRExistingReportManager::reportUploader_),
     rt::objectMember("operationQueue_", &DVCRExistingReportManager::operationQueue_),
     rt::objectMember("settings_", &DVCRExistingReportManager::settings_),
     rt::objectMember("dataArbiter_", &DVCRExistingReportManager::dataArbiter_),
     rt::objectMember("onDemandModel_", &DVCRExistingReportManager::onDemandModel_),
     rt::objectMember("newestInternalReport_", &DVCRExistingReportManager::newestInternalReport_)});
