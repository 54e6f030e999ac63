/*
 * Admits, records and paces on-demand reports. A call checks the queued count against the rate,
 * has the recorder make the report folder, then queues one operation that submits or keeps the
 * folder and sleeps out a delay before giving its slot back. Since a slot is held through the
 * delay, a burst fills the queue, which raises the step and so lengthens later delays. The lock is
 * recursive because methods holding it call others that take it again.
 */
#include "Libraries/CrashReporter/Reports/DVCROnDemandModel.h"

#include <algorithm>
#include <cmath>

#include "Libraries/CrashReporter/CrashTime/DVCRException.h"
#include "Libraries/CrashReporter/Reports/DVCRExistingReportManager.h"
#include "Libraries/CrashReporter/Settings/DVCRValueTypes.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

double now() { return ns::Date::now().timeIntervalSinceReferenceDate(); }

}  // namespace

DVCROnDemandRecorder DVCROnDemandRecorderOfExceptionRecorder() {
  return [](const ZOVExceptionModel& model, int32_t recordedCount, int32_t droppedCount) {
    // The counters are signed and have decrement methods, so a negative one is raised to 0 first;
    // cast directly, -1 would become 4294967295.
    return DVCRExceptionRecordOnDemandModel(model, static_cast<uint32_t>(std::max(recordedCount, 0)),
                                            static_cast<uint32_t>(std::max(droppedCount, 0)));
  };
}

DVCROnDemandModel::DVCROnDemandModel(std::shared_ptr<DVCRSettings> settings,
                                     std::shared_ptr<DVCRFileManager> fileManager, DVCROnDemandRecorder recorder)
    : settings_(std::move(settings)),
      fileManager_(std::move(fileManager)),
      recorder_(std::move(recorder)),
      operationQueue_(dispatch::OperationQueue::create(DVCRApplicationGetSDKBundleID() + ".on-demand-queue")),
      lastUpdated_(now()) {
  // The delay is a sleep inside the operation, so it spaces the sends only while operations run
  // one at a time.
  operationQueue_->setMaxConcurrentOperationCount(1);
  operationQueue_->setUnderlyingQueue(dispatch::Queue::serial("com.zorori.dozaveve.dodevadarud.on.demand"));
}

double DVCROnDemandModel::uploadRate() const {
  double rate = settings_ ? settings_->onDemandUploadRate() : 10.0;
  // At least one per hour: 60 / rate then stays within the delay's cap.
  return rate >= 60 / kDVCRMaxOnDemandDelay ? rate : 60 / kDVCRMaxOnDemandDelay;
}

double DVCROnDemandModel::backoffBase() const {
  double base = settings_ ? settings_->onDemandBackoffBase() : 1.5;
  return base >= 1 ? base : 1;
}

double DVCROnDemandModel::backoffStepDuration() const {
  double step = settings_ ? settings_->onDemandBackoffStepDuration() : 6;
  return std::max(step, 1.0);
}

bool DVCROnDemandModel::isQueueFull() const {
  std::lock_guard lock(mutex_);
  // The rate doubles as the queue's capacity: at 10, the tenth queued report fills it. At the
  // minimum of 1/60 an empty queue still admits one report, since 0 is below 1/60.
  return queuedOperationsCount_ >= uploadRate();
}

// Moves the step by the time passed since its last change, measured in step durations: up while
// the queue is full, down otherwise, within 0 to 100. With a duration of 6 seconds, 12 seconds
// move step 3 to 5 when full and to 1 when not.
double DVCROnDemandModel::calculateStepDuration() {
  std::lock_guard lock(mutex_);
  double current = now();
  bool full = isQueueFull();
  // -1 marks a step never computed. Restarting the clock here keeps the time between construction
  // and the first send from counting.
  if (currentStep_ == -1) {
    currentStep_ = 0;
    lastUpdated_ = current;
  }
  double elapsed = (current - lastUpdated_) / backoffStepDuration();
  double up = std::min(currentStep_ + elapsed, 100.0);
  double down = std::max(currentStep_ - elapsed, 0.0);
  double next = full ? up : down;
  // The timestamp moves only together with the step, so elapsed time runs from the last change and
  // not from the last call.
  if (next != currentStep_) {
    currentStep_ = next;
    lastUpdated_ = current;
  }
  return next;
}

double DVCROnDemandModel::calculateUploadDelay() {
  double step = calculateStepDuration();
  // With base 1.5 and rate 10, step 0 gives 6 seconds and step 2 gives 2.25 × 6 = 13.5; from step
  // 16 on the cap of 3,600 applies.
  double delay = std::pow(backoffBase(), step) * (60 / uploadRate());
  // The negated test also catches NaN, which `delay < 0` would let through to the integer cast in
  // sendOrStore.
  if (!(delay >= 0)) return 0;
  return std::min(delay, kDVCRMaxOnDemandDelay);
}

void DVCROnDemandModel::implementOnDemandUploadDelay(int seconds) {
  if (seconds <= 0) return;
  // Nothing signals this semaphore, so the wait ends only by its timeout.
  dispatch::Semaphore never;
  never.wait(dispatch::timeAfterSeconds(seconds));
}

std::optional<std::string> DVCROnDemandModel::recordOnDemandExceptionWithModel(const ZOVExceptionModel& model) {
  if (!recorder_) return std::nullopt;
  // Read before the caller updates the counters, so the report carries the counts as they stood
  // before it.
  int32_t recorded = recordedOnDemandExceptionCount();
  int32_t dropped = droppedOnDemandExceptionCount();
  return recorder_(model, recorded, dropped);
}

bool DVCROnDemandModel::recordOnDemandExceptionIfQuota(
    const ZOVExceptionModel& model, bool dataCollectionEnabled,
    const std::shared_ptr<DVCRExistingReportManager>& existingReportManager) {
  // Held through the recording as well, so the quota check and the taking of a slot are one step
  // and concurrent callers cannot both take the last one.
  std::lock_guard lock(mutex_);
  if (isQueueFull()) {
    DVCRLogDebugMessage("No available on-demand quota, dropping report");
    incrementDroppedOnDemandExceptionCount();
    incrementRecordedOnDemandExceptionCount();
    return false;
  }
  auto path = recordOnDemandExceptionWithModel(model);
  if (!path) {
    DVCRLogErrorMessage("Error recording on-demand exception");
    return false;
  }
  // Counted before the operation is added; otherwise a quick operation could give back a slot that
  // was not yet taken.
  incrementQueuedOperationCount();
  incrementRecordedOnDemandExceptionCount();
  // The report just made already carries the dropped count, so the next one starts again from
  // zero.
  resetDroppedOnDemandExceptionCount();
  // The operation holds the model alive until its delay is over. This needs a model owned by a
  // shared_ptr; without one, shared_from_this throws.
  auto self = shared_from_this();
  std::string reportPath = *path;
  operationQueue_->addOperation([self, reportPath, dataCollectionEnabled, existingReportManager] {
    self->sendOrStore(reportPath, dataCollectionEnabled, existingReportManager);
  });
  return true;
}

void DVCROnDemandModel::sendOrStore(const std::string& path, bool dataCollectionEnabled,
                                    const std::shared_ptr<DVCRExistingReportManager>& existingReportManager) {
  // Computed while this operation still counts as queued, so its own slot has a part in whether
  // the queue is full.
  double delay = calculateUploadDelay();
  if (dataCollectionEnabled) {
    if (existingReportManager)
      existingReportManager->handleOnDemandReportUpload(path, DVCRDataCollectionToken::validToken(), true);
    DVCRLogDebugMessage("Submitted an on-demand exception, starting delay %.20f", delay);
  } else {
    // The lock lasts only for this branch. Holding it through the delay below would block every
    // caller that wants to record.
    std::lock_guard lock(mutex_);
    storedActiveReportPaths_.insert(storedActiveReportPaths_.begin(), path);
    // New paths go in at the front, so a fifth one pushes out the oldest at the back; its folder
    // is removed and it moves from the recorded count to the dropped one.
    if (storedActiveReportPaths_.size() > kDVCRMaxStoredOnDemandReports) {
      if (fileManager_) fileManager_->removeItemAtPath(storedActiveReportPaths_.back());
      storedActiveReportPaths_.pop_back();
      decrementRecordedOnDemandExceptionCount();
      incrementDroppedOnDemandExceptionCount();
    }
    DVCRLogDebugMessage("Stored an on-demand exception, starting delay %.20f", delay);
  }
  // The cast cuts fractions: 13.5 seconds become 13, and less than one second means no sleep.
  implementOnDemandUploadDelay(static_cast<int>(delay));
  // The slot is freed only after the delay, which is what lets the queue fill up during a burst.
  decrementQueuedOperationCount();
}

void DVCROnDemandModel::incrementDroppedOnDemandExceptionCount() {
  std::lock_guard lock(mutex_);
  ++droppedOnDemandExceptionCount_;
}
void DVCROnDemandModel::decrementDroppedOnDemandExceptionCount() {
  std::lock_guard lock(mutex_);
  --droppedOnDemandExceptionCount_;
}
void DVCROnDemandModel::resetDroppedOnDemandExceptionCount() {
  std::lock_guard lock(mutex_);
  droppedOnDemandExceptionCount_ = 0;
}
void DVCROnDemandModel::incrementRecordedOnDemandExceptionCount() {
  std::lock_guard lock(mutex_);
  ++recordedOnDemandExceptionCount_;
}
void DVCROnDemandModel::decrementRecordedOnDemandExceptionCount() {
  std::lock_guard lock(mutex_);
  --recordedOnDemandExceptionCount_;
}
void DVCROnDemandModel::incrementQueuedOperationCount() {
  std::lock_guard lock(mutex_);
  ++queuedOperationsCount_;
}
void DVCROnDemandModel::decrementQueuedOperationCount() {
  std::lock_guard lock(mutex_);
  --queuedOperationsCount_;
}
int32_t DVCROnDemandModel::getQueuedOperationsCount() const {
  std::lock_guard lock(mutex_);
  return queuedOperationsCount_;
}
int32_t DVCROnDemandModel::recordedOnDemandExceptionCount() const {
  std::lock_guard lock(mutex_);
  return recordedOnDemandExceptionCount_;
}
int32_t DVCROnDemandModel::droppedOnDemandExceptionCount() const {
  std::lock_guard lock(mutex_);
  return droppedOnDemandExceptionCount_;
}
double DVCROnDemandModel::currentStep() const {
  std::lock_guard lock(mutex_);
  return currentStep_;
}

std::vector<std::string> DVCROnDemandModel::storedActiveReportPaths() const {
  std::lock_guard lock(mutex_);
  return storedActiveReportPaths_;
}

std::vector<std::string> DVCROnDemandModel::takeStoredActiveReportPaths() {
  std::lock_guard lock(mutex_);
  // Swapped out under the lock, so a path stored later lands in a fresh list, and the limit of
  // kept reports no longer removes the folders handed out here.
  return std::exchange(storedActiveReportPaths_, {});
}

// Runs during static initialisation. The names are plain strings, so renaming a member means
// changing its string by hand.
const bool DVCROnDemandModel::runtimeClass_ = rt::registerClassMembers<DVCROnDemandModel>(
    {rt::objectMember("settings_", &DVCROnDemandModel::settings_),
     rt::objectMember("fileManager_", &DVCROnDemandModel::fileManager_),
     rt::objectMember("operationQueue_", &DVCROnDemandModel::operationQueue_)});
