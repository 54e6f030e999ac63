/*
 * Counts the records a subclass has accepted but not yet saved, and decides when its storage hooks
 * run. The first unsaved record starts the save timer; a save, whatever caused it, resets the
 * count and suspends that timer again. The delete timer runs on its own and counts from the last
 * delete. All this state belongs to the logger's queue: setters hop there through runOnQueue, and
 * the timers fire there.
 */
#include "Libraries/Logging/LKAbstractDatabaseLogger.h"

#include "Libraries/Logging/LKLog.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// An interval too long for the timer (beyond some 584 years of
// nanoseconds, or infinite) means never, not a value the conversion
// happens to give.
uint64_t nanos(double seconds) {
  double n = seconds * dispatch::kNanosPerSecond;
  if (!(n < 18446744073709551616.0)) return dispatch::kTimeForever;  // 2^64; NaN too
  // Both callers return early for intervals of 0 or less, so no negative number reaches this
  // conversion, where it would be undefined.
  return static_cast<uint64_t>(n);
}

// `from` plus `interval` nanoseconds, forever when that does not fit.
dispatch::Time after(dispatch::Time from, uint64_t interval) {
  // Compares with the room left instead of adding first, so the sum cannot wrap: with 100 left, an
  // interval of 99 is added and one of 100 gives forever.
  return interval >= dispatch::kTimeForever - from ? dispatch::kTimeForever : from + interval;
}

}  // namespace

// No save is tried here: the subclass part is already gone, so db_save would reach only the empty
// base version.
LKAbstractDatabaseLogger::~LKAbstractDatabaseLogger() {
  // Nothing else can run for this logger now (blocks hold it strongly).
  destroySaveTimer();
  destroyDeleteTimer();
}

// For timer handlers. The logger owns the timer and the timer its handler, so a strong pointer
// there would keep the logger alive in a cycle. The logger must be held by a shared_ptr when this
// is called.
std::weak_ptr<LKAbstractDatabaseLogger> LKAbstractDatabaseLogger::weakSelf() {
  return std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
}

void LKAbstractDatabaseLogger::runOnQueue(std::function<void()> block) {
  // The setters' blocks capture a bare `this`; this reference keeps it valid until they have run.
  auto keep = shared_from_this();
  performOnLoggerQueue([keep, block = std::move(block)] { block(); });
}

// Properties

uint64_t LKAbstractDatabaseLogger::saveThreshold() {
  uint64_t v = 0;
  performOnLoggerQueueAndWait([&] { v = saveThreshold_; });
  return v;
}

void LKAbstractDatabaseLogger::setSaveThreshold(uint64_t count) {
  runOnQueue([this, count] {
    if (count == saveThreshold_) return;
    saveThreshold_ = count;
    // Lowering the threshold can make a save due now: with 300 unsaved, going from 500 to 200
    // saves at once.
    if (saveThreshold_ != 0 && unsavedCount_ >= saveThreshold_) performSaveAndSuspendSaveTimer();
  });
}

double LKAbstractDatabaseLogger::saveInterval() {
  double v = 0;
  performOnLoggerQueueAndWait([&] { v = saveInterval_; });
  return v;
}

void LKAbstractDatabaseLogger::setSaveInterval(double seconds) {
  runOnQueue([this, seconds] {
    if (seconds == saveInterval_) return;
    saveInterval_ = seconds;
    if (saveInterval_ > 0) {
      if (!saveTimer_) createSuspendedSaveTimer();
      // The deadline still counts from the oldest unsaved record, not from this change. With
      // nothing unsaved the timer stays suspended until a record arrives.
      updateAndResumeSaveTimer();
    } else if (saveTimer_) {
      destroySaveTimer();
    }
  });
}

double LKAbstractDatabaseLogger::maxAge() {
  double v = 0;
  performOnLoggerQueueAndWait([&] { v = maxAge_; });
  return v;
}

void LKAbstractDatabaseLogger::setMaxAge(double seconds) {
  runOnQueue([this, seconds] {
    if (seconds == maxAge_) return;
    double old = maxAge_;
    maxAge_ = seconds;
    if (old > 0 && seconds <= 0) {
      destroyDeleteTimer();
      return;
    }
    // A longer age makes nothing newly too old, so the running timer is left alone: 7 days to 14
    // stops here, 7 days to 1 goes on.
    if (old > 0 && seconds > 0 && seconds >= old) return;
    if (old <= 0 && seconds <= 0) return;
    // Switched on, or shortened: what is now too old goes at once.
    performDelete();
    if (deleteTimer_) {
      // The delete above has just set lastDeleteTime_, so the next one is a full interval away.
      updateDeleteTimer();
    } else {
      createAndStartDeleteTimer();
    }
  });
}

double LKAbstractDatabaseLogger::deleteInterval() {
  double v = 0;
  performOnLoggerQueueAndWait([&] { v = deleteInterval_; });
  return v;
}

void LKAbstractDatabaseLogger::setDeleteInterval(double seconds) {
  runOnQueue([this, seconds] {
    if (seconds == deleteInterval_) return;
    deleteInterval_ = seconds;
    if (deleteInterval_ <= 0) {
      if (deleteTimer_) destroyDeleteTimer();
    } else if (deleteTimer_) {
      updateDeleteTimer();
    } else {
      // Makes no timer while maxAge_ is 0 or less; setMaxAge does so once deleting is switched on.
      createAndStartDeleteTimer();
    }
  });
}

bool LKAbstractDatabaseLogger::deleteOnEverySave() {
  bool v = false;
  performOnLoggerQueueAndWait([&] { v = deleteOnEverySave_; });
  return v;
}

void LKAbstractDatabaseLogger::setDeleteOnEverySave(bool value) {
  runOnQueue([this, value] { deleteOnEverySave_ = value; });
}

void LKAbstractDatabaseLogger::savePendingLogEntries() {
  auto keep = shared_from_this();
  if (isOnInternalLoggerQueue()) {
    performSaveAndSuspendSaveTimer();
  } else {
    // Goes straight to the logger's queue, unlike the setters, so records still waiting on the
    // logging queue may miss this save.
    loggerQueue()->async([this, keep] { performSaveAndSuspendSaveTimer(); });
  }
}

void LKAbstractDatabaseLogger::deleteOldLogEntries() {
  auto keep = shared_from_this();
  if (isOnInternalLoggerQueue()) {
    performDelete();
  } else {
    loggerQueue()->async([this, keep] { performDelete(); });
  }
}

// Records

void LKAbstractDatabaseLogger::logMessage(const LKLogMessage& message) {
  // A record the subclass declines neither counts towards the threshold nor starts the timer.
  if (!db_log(message)) return;
  bool first = unsavedCount_ == 0;
  ++unsavedCount_;
  if (saveThreshold_ != 0 && unsavedCount_ >= saveThreshold_) {
    performSaveAndSuspendSaveTimer();
  } else if (first) {
    // Only the first unsaved record sets the time; later ones leave the deadline alone, so a
    // steady stream cannot put the save off.
    unsavedTime_ = dispatch::timeAfter(0);
    updateAndResumeSaveTimer();
  }
}

void LKAbstractDatabaseLogger::didAddLogger() {
  createSuspendedSaveTimer();
  createAndStartDeleteTimer();
}

void LKAbstractDatabaseLogger::willRemoveLogger() {
  performSaveAndSuspendSaveTimer();
  destroySaveTimer();
  destroyDeleteTimer();
}

void LKAbstractDatabaseLogger::flush() { performSaveAndSuspendSaveTimer(); }

void LKAbstractDatabaseLogger::performSaveAndSuspendSaveTimer() {
  if (unsavedCount_ > 0) {
    if (deleteOnEverySave_) {
      db_saveAndDelete();
    } else {
      db_save();
    }
  }
  unsavedCount_ = 0;
  // Zero means nothing is unsaved, and keeps updateAndResumeSaveTimer from starting the timer.
  unsavedTime_ = 0;
  // Suspends only a running timer: suspensions add up, and the single resume later would not undo
  // two.
  if (saveTimer_ && saveTimerSuspended_ == 0) {
    saveTimer_->suspend();
    saveTimerSuspended_ = 1;
  }
}

void LKAbstractDatabaseLogger::performDelete() {
  if (maxAge_ > 0) {
    db_delete();
    lastDeleteTime_ = dispatch::timeAfter(0);
  }
}

// Timers

void LKAbstractDatabaseLogger::createSuspendedSaveTimer() {
  // Does nothing when setSaveInterval has already made the timer before didAddLogger runs.
  if (saveTimer_ || saveInterval_ <= 0) return;
  saveTimer_ = dispatch::TimerSource::create(loggerQueue());
  auto weak = weakSelf();
  saveTimer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->performSaveAndSuspendSaveTimer();
  });
  saveTimerSuspended_ = -1;
}

void LKAbstractDatabaseLogger::updateAndResumeSaveTimer() {
  if (!saveTimer_ || saveInterval_ <= 0 || unsavedTime_ == 0) return;
  saveTimer_->setTimer(after(unsavedTime_, nanos(saveInterval_)), nanos(saveInterval_), dispatch::kNanosPerSecond);
  // Resumed only when not running, so that resumes and suspends stay balanced.
  if (saveTimerSuspended_ == -1 || saveTimerSuspended_ == 1) saveTimer_->resume();
  saveTimerSuspended_ = 0;
}

void LKAbstractDatabaseLogger::destroySaveTimer() {
  if (!saveTimer_) return;
  // Cancelled before the resume, so that letting the timer run does not trigger another save.
  saveTimer_->cancel();
  // A timer never started, or suspended, is let run so that it can go.
  if (saveTimerSuspended_ != 0) saveTimer_->resume();
  saveTimer_.reset();
  saveTimerSuspended_ = 0;
}

void LKAbstractDatabaseLogger::createAndStartDeleteTimer() {
  if (deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0) return;
  deleteTimer_ = dispatch::TimerSource::create(loggerQueue());
  auto weak = weakSelf();
  deleteTimer_->setEventHandler([weak] {
    if (auto self = weak.lock()) self->performDelete();
  });
  updateDeleteTimer();
  deleteTimer_->resume();
}

void LKAbstractDatabaseLogger::updateDeleteTimer() {
  if (!deleteTimer_ || deleteInterval_ <= 0 || maxAge_ <= 0) return;
  // Never deleted yet: count from now.
  dispatch::Time from = lastDeleteTime_ != 0 ? lastDeleteTime_ : dispatch::timeAfter(0);
  // Counts from the last delete: after one at second 1000, an interval of 300 makes the next due
  // at 1300, whenever the interval was set.
  deleteTimer_->setTimer(after(from, nanos(deleteInterval_)), nanos(deleteInterval_), dispatch::kNanosPerSecond);
}

void LKAbstractDatabaseLogger::destroyDeleteTimer() {
  if (!deleteTimer_) return;
  // Needs no resume, unlike the save timer: this one is started when made and is never suspended.
  deleteTimer_->cancel();
  deleteTimer_.reset();
}

const bool LKAbstractDatabaseLogger::runtimeClass_ = rt::registerClassMembers<LKAbstractDatabaseLogger>(
    {rt::objectMember("saveTimer_", &LKAbstractDatabaseLogger::saveTimer_),
     rt::objectMember("deleteTimer_", &LKAbstractDatabaseLogger::deleteTimer_)});
