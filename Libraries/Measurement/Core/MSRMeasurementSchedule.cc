// When the engine uploads: the next upload time from the stored data and
// the upload history, the upload timer, and the app's lifecycle and
// reachability, which re-run the schedule or start an upload.
#include <cmath>
#include <limits>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRTimeSinceBoot.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/Application.h"

namespace {

// Used to test whether a time is zero, which stands for none here; real times in seconds since
// 1970 are far larger.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Uploads stay suspended for one hour, in seconds.
constexpr double kSuspensionSeconds = 3600;
// Seven days in seconds, the age at which the configuration is fetched again on activation.
constexpr double kBlocklistConfigAge = 604800;

double now() { return ns::Clock::now().timeIntervalSince1970(); }

// A stored time ahead of the clock (the wall clock was set back) counts as
// that far in the past: otherwise it would hold uploads off until the
// clock catches up with it.
double notAhead(double stamp, double current) { return stamp > current ? current - (stamp - current) : stamp; }

// The engine's own configuration; the built-in one until it has one.
std::shared_ptr<MSRRemoteConfig> engineConfig(const MSRMeasurement& engine) {
  auto config = engine.remoteConfigInstance();
  return config ? config : MSRRemoteConfig::defaultInstance();
}

// The network client holds its reachability listener weakly; this one
// forwards to the engine without keeping it alive.
class ReachabilityListener : public ZULNetworkReachabilityDelegate {
 public:
  explicit ReachabilityListener(std::weak_ptr<MSRMeasurement> engine) : engine_(std::move(engine)) {}
  void reachabilityDidChange() override {
    auto engine = engine_.lock();
    if (!engine) return;
    // The queued block gets a weak pointer again, so waiting in the queue does not prolong the
    // engine's life. The schedule is updated before the conversion value fetch is considered.
    std::weak_ptr<MSRMeasurement> weak = engine;
    engine->scheduler()->scheduleOnWorkerQueueBlockID("MSRMeasurement:1036", [weak] {
      if (auto strong = weak.lock()) {
        strong->updateSchedule();
        strong->maybeFetchSKANCVAfterReachabilityChange();
      }
    });
  }

 private:
  std::weak_ptr<MSRMeasurement> engine_;
};

}  // namespace

// Queued bundles or raw events alone are enough. A failed query counts as no data, so the caller
// holds off instead of uploading from a database it cannot read.
bool MSRMeasurement::hasDataToUpload() {
  auto database = this->database();
  if (!database) return false;
  ns::Error error;
  auto queueEmpty = database->isQueuedBundleTableEmpty(&error);
  if (!queueEmpty) {
    monitor()->logWithLevel(1, 23117, "Failed to check if queue table is empty. Error", MSRLogContext(error));
    return false;
  }
  if (!*queueEmpty) return true;
  auto rawEmpty = database->isRawEventsTableEmpty(&error);
  if (!rawEmpty) {
    monitor()->logWithLevel(1, 23118, "Failed to check if raw events table is empty. Error", MSRLogContext(error));
    return false;
  }
  return !*rawEmpty;
}

// Returns a wall clock time in seconds, or 0 when no upload should be planned: without database or
// configuration, without stored data, or when the retries are used up.
double MSRMeasurement::nextUploadingTime() {
  auto database = this->database();
  auto config = remoteConfigInstance();
  if (!database || !config) return 0;
  auto log = monitor();
  ns::Error error;
  double latestRaw = 0, latestBundle = 0;
  if (auto time = database->queryLatestRawEventTime(&error)) {
    latestRaw = *time;
  } else if (error.code() != 0) {
    log->logWithLevel(5, 23029, "Failed to query latest raw event time. Error", MSRLogContext(error));
  }
  // The error is cleared before each query, because an empty result with code 0 just means no
  // rows; a code left from the query before would be logged as a new failure.
  error = ns::Error();
  if (auto time = database->queryLatestBundleTime(&error)) {
    latestBundle = *time;
  } else if (error.code() != 0) {
    log->logWithLevel(5, 23030, "Failed to query latest bundle time. Error", MSRLogContext(error));
  }
  double latest = std::max(latestBundle, latestRaw);
  if (std::fabs(latest) < kEpsilon) return 0;

  const bool debug = log->isDebugModeEnabled();
  // Debug mode counts as realtime and saves both queries. The raw events are asked about only when
  // no realtime bundle was found.
  bool realtime = debug;
  if (!realtime) {
    error = ns::Error();
    auto bundles = database->containsRealtimeBundlesWithError(&error);
    if (!bundles) log->logWithLevel(5, 23031, "Failed to query for real-time bundle indicator. Error", MSRLogContext(error));
    realtime = bundles.value_or(false);
  }
  if (!realtime) {
    error = ns::Error();
    auto raw = database->containsRealtimeRawEventsWithError(&error);
    if (!raw) {
      log->logWithLevel(5, 23032, "Failed to query for real-time raw event indicator. Error", MSRLogContext(error));
    }
    realtime = raw.value_or(false);
  }
  double interval;
  if (realtime) {
    interval = config->uploadingRealTimeInterval();
  } else if (config->SKANUpdateConversionValueEnabled() && isInFirstSKANPostbackWindow()) {
    interval = config->SKANFirstWindowUploadInterval();
  } else {
    interval = config->uploadingInterval();
  }

  const double current = now();
  const double newest = notAhead(latest, current);
  const double lastSuccess = persistedConfig_->lastSuccessfulUploadTimestamp();
  // Uploads keep one interval apart. With an interval of 3600 seconds and a success 600 seconds
  // ago, the next one is 3000 seconds away; after a longer pause it follows the newest data by the
  // initial delay. The absolute difference means that a success stamped further ahead than one
  // interval is ignored.
  double next = std::fabs(current - lastSuccess) < interval ? lastSuccess + interval
                                                            : newest + config->uploadingInitialDelayInterval();
  const double lastFailure = notAhead(persistedConfig_->lastFailedUploadTimestamp(), current);
  // Retries apply while nothing newer than the last failure is stored; a later event skips this
  // branch and is scheduled normally. The steps add up, each twice the last: from 1000 with a
  // retry interval of 100 they are 1100, 1300 and 1700. After a failure at 1150 the result is
  // 1300.
  if (lastFailure >= newest) {
    const double retry = config->uploadingRetryInterval();
    const int32_t count = config->uploadingRetryCount();
    for (int32_t k = 0; k < count; ++k) {
      next += retry * std::ldexp(1.0, k);
      if (next > lastFailure) return next;
    }
    // The failure came at or after the last step, so no upload is planned until newer data
    // arrives.
    return 0;
  }
  // In debug mode the upload comes no later than the debug interval after the newest data.
  if (debug) return std::min(next, newest + config->uploadingDebugModeInterval());
  return next;
}

void MSRMeasurement::stopUploadSchedule() {
  if (alarm_) alarm_->cancel();
  // A conversion-value fetch asked while offline still waits for the
  // network.
  if (network_ && !fetchSKANWhenNetworkConnected_) network_->setReachabilityDelegate({});
  // No upload is planned any more, so the background time requested from the system is given back.
  terminateBackgroundTask();
}

void MSRMeasurement::listenForReachabilityChanges() {
  if (!network_) return;
  // The engine must own the listener, since the network client would let it go at once. It is
  // created on first use and reused.
  if (!reachabilityListener_) reachabilityListener_ = std::make_shared<ReachabilityListener>(weak_from_this());
  network_->setReachabilityDelegate(reachabilityListener_);
}

// Works out the upload timer anew from the stored state, so it can be called after any change. The
// checks go from reasons to stop altogether, through waiting for the network, to setting the
// alarm.
void MSRMeasurement::updateSchedule() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("updateSchedule");
  auto log = monitor();
  const double suspended = suspendedUploadTimestamp_.load();
  // Zero and NaN both mean not suspended. The stamp is compared with MSRTimeSinceBoot and not with
  // now(), so it must be set from the same source. A suspension 600 seconds old logs 3000 seconds
  // left; after a full hour it is cleared and scheduling goes on.
  if (suspended != 0 && !std::isnan(suspended)) {
    const double distance = std::fabs(MSRTimeSinceBoot() - suspended);
    if (distance < kSuspensionSeconds) {
      log->logWithLevel(3, 23023, "Upload has been suspended. Will update scheduling later. Seconds",
                        ns::Value(kSuspensionSeconds - distance));
      stopUploadSchedule();
      return;
    }
    suspendedUploadTimestamp_ = 0;
  }
  if (!hasDataToUpload()) {
    // The new configuration snapshot is activated at a moment when no stored data waits for
    // upload.
    if (auto config = remoteConfigInstance()) config->activateNewSnapshot();
    log->logWithLevel(8, 23024, "No data to upload. Upload task will not be scheduled");
    stopUploadSchedule();
    return;
  }
  double next = nextUploadingTime();
  if (std::fabs(next) < kEpsilon) {
    log->logWithLevel(8, 23025, "No next uploading time. Upload task will not be scheduled");
    stopUploadSchedule();
    return;
  }
  if (!network_ || !network_->isNetworkConnected()) {
    log->logWithLevel(8, 23026, "No network. Upload task will not be scheduled");
    // stopUploadSchedule would remove the listener this case depends on, so the alarm and the
    // background task are stopped one by one. The listener runs this method again when the network
    // changes.
    listenForReachabilityChanges();
    if (alarm_) alarm_->cancel();
    terminateBackgroundTask();
    return;
  }
  network_->setReachabilityDelegate({});
  const double current = now();
  const double backoff = notAhead(persistedConfig_->lastBackoffTimestamp(), current);
  // After a backoff 200 seconds ago with a period of 1000, the upload waits at least 800 more
  // seconds. Taking the maximum means a backoff can delay the upload but not bring it forward.
  if (backoff != 0) {
    const double period = engineConfig(*this)->uploadingBackoffInterval();
    if (period > current - backoff) next = std::max(next, backoff + period);
  }
  if (!alarm_) return;
  if (auto scheduled = alarm_->scheduledTimestamp()) {
    const double at = scheduled->timeIntervalSince1970();
    // An alarm due at or before the new time is kept, so frequent calls do not keep pushing the
    // upload back. One that is due later is set again for the earlier time.
    if (at != 0 && at <= next) {
      log->logWithLevel(8, 23027, "Do not schedule an upload task. Task already exists. Will be executed in seconds",
                        ns::Value(at - current));
      return;
    }
  }
  double delay = next - current;
  // An upload due right now gets a delay of a millisecond instead of zero.
  if (std::fabs(delay) < kEpsilon) delay = 0.001;
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  alarm_->runAfterDelay(delay, [weak] {
    auto engine = weak.lock();
    if (!engine) return;
    engine->scheduler()->scheduleOnWorkerQueueBlockID("MSRMeasurement:1725", [weak] {
      if (auto strong = weak.lock()) strong->uploadData();
    });
  });
  log->logWithLevel(8, 23028, "Upload task scheduled to be executed in approx. (s)", ns::Value(delay));
}

// With network and data the upload starts at once, without asking nextUploadingTime. Otherwise
// updateSchedule sorts out the case, and offline it begins to listen for the network.
void MSRMeasurement::uploadDataOrRegisterAlarm() {
  if (network_ && network_->isNetworkConnected() && hasDataToUpload()) {
    uploadData();
  } else {
    updateSchedule();
  }
}

// A background session needs both the configuration's consent and a running background task, so
// requests made in the foreground use the ordinary session.
bool MSRMeasurement::shouldUseBackgroundSession() const {
  return engineConfig(*this)->isNetworkBackgroundSessionEnabled() && backgroundUpdateTask_.load() != ui::kBackgroundTaskInvalid;
}

void MSRMeasurement::subscribeForAppForegroundBackgroundNotifications() {
  auto& center = ns::NotificationCenter::defaultCenter();
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  auto observe = [&](const char* name, void (MSRMeasurement::*handler)()) {
    auto token = center.addObserver(name, nullptr, nullptr, [weak, handler](const ns::Notification&) {
      if (auto engine = weak.lock()) ((*engine).*handler)();
    });
    // Dropping the holder removes the registration.
    lifecycleObservers_.push_back(std::shared_ptr<const void>(
        token.get(), [token](const void*) { ns::NotificationCenter::defaultCenter().removeObserver(token); }));
  };
  // Clearing first removes earlier registrations, so a second call does not make each handler run
  // twice.
  lifecycleObservers_.clear();
  observe(ui::kApplicationDidBecomeActiveNotification, &MSRMeasurement::handleAppDidBecomeActiveEvent);
  observe(ui::kApplicationWillResignActiveNotification, &MSRMeasurement::handleAppWillResignActiveEvent);
  observe(ui::kApplicationWillEnterForegroundNotification, &MSRMeasurement::handleAppWillEnterForegroundNotification);
}

void MSRMeasurement::handleAppDidBecomeActiveEvent() {
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  if (engineConfig(*this)->blocklistInternal()) {
    scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:4088", [weak] {
      auto engine = weak.lock();
      if (!engine) return;
      auto config = engine->remoteConfigInstance();
      // The absolute difference also counts a stamp more than seven days ahead of the clock as
      // old. A stamp of 0, with nothing fetched yet, leads to a fetch too.
      if (!config || std::fabs(now() - config->lastRemoteConfigUpdateTimestamp()) < kBlocklistConfigAge) return;
      if (engine->isNetworkReadyForRequest()) {
        engine->fetchRemoteConfig();
      } else {
        monitor()->logWithLevel(8, 23143, "Network operation is pending. Ignoring request to fetch configuration");
      }
    });
  }
  // Runs whatever the blocklist setting is; fetchSKANCV itself decides whether a fetch is due.
  scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:4096", [weak] {
    if (auto engine = weak.lock()) engine->fetchSKANCV();
  });
}

void MSRMeasurement::handleAppWillResignActiveEvent() {
  // Written first, as the app may be suspended soon after this event.
  persistedConfig_->synchronizeToDisk();
  auto log = monitor();
  log->logWithLevel(8, 23144, "App will resign active state. Scheduling data upload");
  if (auto* application = MSRAEU::sharedApplication()) {
    std::weak_ptr<MSRMeasurement> weak = weak_from_this();
    // If the system runs out of patience before the upload ends, its handler gives the task back.
    // Without an application object no task is begun, but the upload below is still queued.
    auto task = application->beginBackgroundTask("MSRAnalyticsMeasurementBackgroundTask", [weak] {
      if (auto engine = weak.lock()) engine->terminateBackgroundTask();
    });
    swapBackgroundTaskWithNewTaskID(task);
    log->logWithLevel(8, 23145, "Background task started. Task ID", ns::Value(static_cast<int64_t>(task)));
  }
  // Through the analytics operation queue: events logged just before come
  // first.
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  MSRAnalytics::queueOperationWithBlock([weak] {
    auto engine = weak.lock();
    if (!engine) return;
    engine->scheduler()->scheduleOnWorkerQueueBlockID("MSRMeasurement:4143", [weak] {
      if (auto strong = weak.lock()) strong->uploadData();
    });
  });
}

void MSRMeasurement::handleAppWillEnterForegroundNotification() { terminateBackgroundTask(); }

void MSRMeasurement::swapBackgroundTaskWithNewTaskID(uint64_t taskID) {
  // The atomic exchange hands each task ID to exactly one caller, so a task is not ended twice
  // when the expiry handler and the worker queue get here together. A new task is already running
  // when the old one ends, and a second terminate finds the invalid ID and returns.
  uint64_t old = backgroundUpdateTask_.exchange(taskID);
  if (old == ui::kBackgroundTaskInvalid) return;
  monitor()->logWithLevel(7, 23142, "Cancelling background upload task. Task ID ", ns::Value(static_cast<int64_t>(old)));
  if (auto* application = MSRAEU::sharedApplication()) application->endBackgroundTask(old);
}

void MSRMeasurement::terminateBackgroundTask() {
  // The settings go to disk before the task ends, because the system may suspend the app as soon
  // as it is over.
  if (persistedConfig_) persistedConfig_->synchronizeToDisk();
  swapBackgroundTaskWithNewTaskID(ui::kBackgroundTaskInvalid);
}
