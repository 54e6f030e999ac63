/*
 * Measures how long ads are on screen and logs it as "_xu" for each ad unit and "_xa" for the time
 * at least one unit was showing. Begin and end calls keep a count per unit, and the tracking state
 * is confined to one serial queue, which the methods with OnSerialQueue in their names expect to
 * be running on already. Those methods only add to pendingEvents_; syncAndLog sends the events
 * once the queue is released. Screen changes, the engagement timer and leaving the foreground log
 * the time so far and restart the clocks without ending any exposure.
 */
#include "Libraries/Measurement/Reporters/MSRAdExposureReporter.h"

#include <cmath>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRMonitor.h"
#include "Libraries/Measurement/Core/MSRTimeSinceBoot.h"
#include "Libraries/Measurement/Reporters/MSRScreenViewReporter.h"
#include "Libraries/Measurement/Reporters/MSRSessionReporter.h"
#include "Libraries/Measurement/Reporters/testing/MSRAdExposureReporterTesting.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

std::shared_ptr<MSRMonitor> log() { return MSRMeasurement::monitor(); }

// Callers take these parameters before entering queue_, so the screen-view reporter is not asked
// from inside a queue block.
ns::Dictionary currentScreenParameters() { return MSRScreenViewReporter::sharedInstance()->screenParameters(); }

// Whole milliseconds, truncated, of a span of uptime. The span is rounded
// to the microsecond first: 1 s measured as the difference of two large
// uptimes (0.99999999 s) is 1000 ms, not 999.
int64_t millisecondsOf(double seconds) { return std::llround(seconds * 1e6) / 1000; }

}  // namespace

// Origin "am" matches whatever the name, and the two exposure names match whatever the origin.
bool MSRIsAdExposureEvent(const std::string& origin, const std::string& name) {
  return origin == "am" || name == "_xa" || name == "_xu";
}

const std::shared_ptr<MSRAdExposureReporter>& MSRAdExposureReporter::sharedInstance() {
  // The pointer is never deleted, so the shared reporter outlives static destruction and can still
  // be called while the process exits.
  static const auto* instance = new std::shared_ptr<MSRAdExposureReporter>(std::make_shared<MSRAdExposureReporter>());
  return *instance;
}

MSRAdExposureReporter::MSRAdExposureReporter()
    : queue_(dispatch::Queue::serial("MSRAdExposureReporter")), adExposureStartTime_(currentTime()) {
  // The handler captures this, so the destructor has to remove it. The address of observer_ is the
  // key for both calls.
  ns::NotificationCenter::defaultCenter().addObserver(
      &observer_, [this](const ns::Notification&) { handleEngagementTimer(); },
      kMSRSessionReporterEngagementTimerDidFire, nullptr);
}

MSRAdExposureReporter::~MSRAdExposureReporter() { ns::NotificationCenter::defaultCenter().removeObserver(&observer_); }

double MSRAdExposureReporter::currentTime() { return MSRTimeSinceBoot(); }

bool MSRAdExposureReporter::isReportingEnabled() const {
  bool enabled = true;
  // Waits for the queue, so it must not be called from a block already on it. The logging methods
  // below read the field directly for that reason.
  queue_->sync([&] { enabled = reportingEnabled_; });
  return enabled;
}

void MSRAdExposureReporter::setReportingEnabled(bool enabled) {
  // Counts and start times are left alone, so units go on being tracked while reporting is off and
  // only their events are withheld.
  queue_->sync([&] { reportingEnabled_ = enabled; });
}

void MSRAdExposureReporter::beginAdUnitExposure(const std::string& adUnitID) {
  if (adUnitID.empty()) {
    log()->logWithLevel(5, 1000, "Ignoring call to begin ad unit exposure. Received empty ad unit ID");
    return;
  }
  // Taken on the caller's thread, so a delay before the async block runs does not shorten the
  // exposure.
  double time = currentTime();
  queue_->async([this, adUnitID, time] {
    // At the limit even a unit already tracked is not counted again.
    if (adUnitCounts_.size() >= kMaxAdUnits) {
      log()->logWithLevel(5, 1002, "Reached limit on ad units. Ignoring ad unit with ID", MSRLogContext(adUnitID));
      return;
    }
    // Only the first visible unit starts the overall clock. If A begins at 10 s, B at 12 s and
    // both end at 15 s, "_xu" is 5000 for A and 3000 for B, and "_xa" is 5000, not their sum.
    if (adUnitCounts_.empty()) adExposureStartTime_ = time;
    // A repeated begin keeps the first start time and only raises the count.
    if (!adUnitStartTimes_.contains(adUnitID)) adUnitStartTimes_[adUnitID] = time;
    ++adUnitCounts_[adUnitID];
  });
}

void MSRAdExposureReporter::endAdUnitExposure(const std::string& adUnitID) {
  if (adUnitID.empty()) {
    log()->logWithLevel(5, 1003, "Ignoring call to end ad unit exposure. Received empty ad unit ID");
    return;
  }
  double time = currentTime();
  ns::Dictionary screenParameters = currentScreenParameters();
  syncAndLog([&] {
    auto count = adUnitCounts_.find(adUnitID);
    if (count == adUnitCounts_.end()) {
      log()->logWithLevel(5, 1004, "Unknown ad unit. Ignoring ad unit with ID", MSRLogContext(adUnitID));
      return;
    }
    // Overlapping begins of one unit need as many ends. Until the last one, an end only lowers the
    // count and logs nothing.
    if (count->second >= 2) {
      --count->second;
      return;
    }
    // Must come before the erasures: the start time is looked up in adUnitStartTimes_, and a
    // missing entry counts as zero exposure, which is not logged.
    logAdUnitExposureEventOnSerialQueueWithID(adUnitID, time, screenParameters);
    adUnitCounts_.erase(count);
    adUnitStartTimes_.erase(adUnitID);
    if (adUnitCounts_.empty()) {
      logAdExposureEventOnSerialQueueWithEndTime(time, screenParameters);
      adExposureStartTime_ = time;
    }
  });
}

void MSRAdExposureReporter::logExposureEventsWithScreenParameters(const ns::Dictionary& screenParameters) {
  double time = currentTime();
  syncAndLog([&] { logExposureEventsOnSerialQueueWithEndTime(time, screenParameters); });
}

void MSRAdExposureReporter::handleScreenDidChangeFromScreen(const std::shared_ptr<const MSRScreen>& previous,
                                                            const std::shared_ptr<const MSRScreen>&) {
  // With no previous screen nothing is logged and the clocks run on. Otherwise the time belongs to
  // the screen being left, so its parameters are used, not those of the new one.
  if (!previous) return;
  logExposureEventsWithScreenParameters(MSRScreenParametersOf(*previous));
}

void MSRAdExposureReporter::handleEngagementTimer() { logExposureEventsWithScreenParameters(currentScreenParameters()); }

// Restarts the clocks without logging, so whatever was unlogged when the app returns is dropped.
void MSRAdExposureReporter::handleAppDidBecomeActive() {
  double time = currentTime();
  // Time in the background does not count.
  queue_->sync([&] { updateStartTimesOnSerialQueue(time); });
}

void MSRAdExposureReporter::handleAppWillResignActiveWithScreen(const std::shared_ptr<const MSRScreen>& screen) {
  ns::Dictionary screenParameters;
  if (screen) screenParameters = MSRScreenParametersOf(*screen);
  // Covers both a null screen and one that yields no parameters.
  if (screenParameters.empty()) screenParameters = currentScreenParameters();
  // Events are queued only while MSRIsAppActive() holds, but the clocks restart either way, so
  // this has to run before the app stops counting as active.
  logExposureEventsWithScreenParameters(screenParameters);
}

void MSRAdExposureReporter::syncAndLog(const std::function<void()>& block) {
  std::vector<std::pair<std::string, ns::Dictionary>> events;
  queue_->sync([&] {
    block();
    // Taken in the same queue block that produced them, so no other caller can slip in and send
    // this call's events.
    events.swap(pendingEvents_);
  });
  // Logged off the queue: an event without screen parameters asks the
  // screen-view reporter for them, whose queue may itself be waiting on
  // this one with a screen change.
  for (auto& [name, parameters] : events) MSRAnalytics::logInternalEventWithOrigin("am", name, parameters);
}

void MSRAdExposureReporter::updateStartTimesOnSerialQueue(double time) {
  // With no unit showing there is no clock to move; the next begin sets its own start.
  if (adUnitCounts_.empty()) return;
  for (auto& [id, start] : adUnitStartTimes_) start = time;
  adExposureStartTime_ = time;
}

void MSRAdExposureReporter::logExposureEventsOnSerialQueueWithEndTime(double endTime,
                                                                      const ns::Dictionary& screenParameters) {
  // Units are logged first and the overall time after them, both before the start times move to
  // endTime; the other order would measure zero.
  for (const auto& [id, count] : adUnitCounts_) logAdUnitExposureEventOnSerialQueueWithID(id, endTime, screenParameters);
  if (!adUnitCounts_.empty()) logAdExposureEventOnSerialQueueWithEndTime(endTime, screenParameters);
  // Counts stay: exposure goes on being measured from here.
  updateStartTimesOnSerialQueue(endTime);
}

void MSRAdExposureReporter::logAdExposureEventOnSerialQueueWithEndTime(double endTime,
                                                                       const ns::Dictionary& screenParameters) {
  if (!reportingEnabled_) {
    log()->logWithLevel(5, 1005, "Ad exposure not logged. Reporting is disabled.");
    return;
  }
  if (!MSRIsAppActive()) {
    log()->logWithLevel(8, 1010, "Ad exposure not logged. App is not active.");
    return;
  }
  int64_t exposure = millisecondsOf(endTime - adExposureStartTime_);
  // A span of 0.9995 s becomes 999 and is dropped, while 1 s becomes 1000 and is kept. During a
  // periodic flush the clocks restart even so, so short spans are not carried over.
  if (exposure <= 999) {
    log()->logWithLevel(8, 1006, "Ad exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  ns::Dictionary parameters = screenParameters;
  parameters.set("_xt", exposure);
  pendingEvents_.emplace_back("_xa", std::move(parameters));
}

void MSRAdExposureReporter::logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                                      const ns::Dictionary& screenParameters) {
  if (!reportingEnabled_) {
    log()->logWithLevel(5, 1007, "Ad unit exposure not logged. Reporting is disabled.");
    return;
  }
  if (adUnitID.empty()) {
    log()->logWithLevel(5, 1008, "Ad unit exposure not logged. Received empty ad unit ID");
    return;
  }
  if (!MSRIsAppActive()) {
    log()->logWithLevel(8, 1011, "Ad unit exposure not logged. App is not active.");
    return;
  }
  auto start = adUnitStartTimes_.find(adUnitID);
  int64_t exposure = start == adUnitStartTimes_.end() ? 0 : millisecondsOf(endTime - start->second);
  if (exposure <= 999) {
    log()->logWithLevel(8, 1009, "Ad unit exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  // Copied because one flush passes the same screen parameters to every unit and to the overall
  // event.
  ns::Dictionary parameters = screenParameters;
  parameters.set("_ai", adUnitID);
  parameters.set("_xt", exposure);
  pendingEvents_.emplace_back("_xu", std::move(parameters));
}

void MSRAdExposureReporterResetForTesting() {
  auto& reporter = *MSRAdExposureReporter::sharedInstance();
  double time = MSRAdExposureReporter::currentTime();
  // The queue is serial, so begins already queued finish first and are cleared too, rather than
  // appearing after the reset.
  reporter.queue_->sync([&] {
    reporter.adUnitCounts_.clear();
    reporter.adUnitStartTimes_.clear();
    reporter.pendingEvents_.clear();
    reporter.adExposureStartTime_ = time;
    reporter.reportingEnabled_ = true;
  });
}

const bool MSRAdExposureReporter::runtimeClass_ = rt::registerClassMembers<MSRAdExposureReporter>(
    {rt::objectMember("queue_", &MSRAdExposureReporter::queue_)});
