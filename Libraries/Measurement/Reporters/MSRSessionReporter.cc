/*
 * Turns the app's lifecycle, screen changes and a repeating alarm into session-start, engagement
 * and background events sent through MSRAnalytics. Activation restarts two uptime marks, arms the
 * alarm and opens a new session if the old one expired; every logged engagement moves the marks
 * and re-arms the alarm, and resigning cancels it. One mark moves at each engagement event, the
 * other only at those not flagged redundant, and the remote configuration decides which of them
 * measures time. Durations come from uptime, while session expiry compares wall-clock times kept
 * in the persisted configuration.
 */
#include "Libraries/Measurement/Reporters/MSRSessionReporter.h"

#include <algorithm>
#include <cmath>

#include "Libraries/Measurement/Core/MSRAlarm.h"
#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRMonitor.h"
#include "Libraries/Measurement/Core/MSRTimeSinceBoot.h"
#include "Libraries/Measurement/Core/MSRUserAttribute.h"
#include "Libraries/Measurement/Core/MSRValue.h"
#include "Libraries/Measurement/Reporters/MSRScreenViewReporter.h"
#include "Libraries/Measurement/Storage/MSRPersistedConfig.h"
#include "Libraries/Measurement/Storage/MSRRemoteConfig.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Caps a single "_e" event: 7200 s in front is reported as 3600000 ms, and the rest is dropped
// because the start marks then move to now.
constexpr double kMaxEngagementSeconds = 3600.0;

std::shared_ptr<MSRRemoteConfig> config() { return MSRMeasurement::remoteConfig(); }

// Whole milliseconds, truncated, of a span of uptime. Uptime is read to the
// microsecond; the span is rounded to that first, so that 5 s measured as
// the difference of two large uptimes (4.99999999 s) is 5000 ms, not 4999.
int64_t millisecondsOf(double seconds) { return std::llround(seconds * 1e6) / 1000; }

}  // namespace

std::shared_ptr<MSRSessionReporter> MSRSessionReporter::initWithPersistedConfig(
    std::shared_ptr<MSRPersistedConfig> persistedConfig) {
  // Plain new, because the constructor is protected and std::make_shared could not reach it. The
  // shared_ptr must own the object before the timer is armed, since arming uses weak_from_this().
  return std::shared_ptr<MSRSessionReporter>(new MSRSessionReporter(std::move(persistedConfig)));
}

MSRSessionReporter::MSRSessionReporter(std::shared_ptr<MSRPersistedConfig> persistedConfig)
    : persistedConfig_(std::move(persistedConfig)),
      userEngagementTimer_(MSRAlarm::initWithDispatchQueue(dispatch::Queue::main(), "Engagement timer")),
      engagementStartUptime_(currentUptime()),
      freerideEngagementStartUptime_(engagementStartUptime_.load()),
      timeoutSessionInterval_(config()->sessionDefaultTimeoutInterval()) {}

MSRSessionReporter::~MSRSessionReporter() { userEngagementTimer_->cancel(); }

double MSRSessionReporter::currentUptime() { return MSRTimeSinceBoot(); }

double MSRSessionReporter::currentClockTime() { return ns::Clock::now().timeIntervalSince1970(); }

void MSRSessionReporter::setReportingEnabled(bool enabled) {
  reportingEnabled_ = enabled;
  if (!enabled) {
    userEngagementTimer_->cancel();
  } else if (MSRIsAppActive() && !userEngagementTimer_->scheduledTimestamp()) {
    rescheduleUserEngagementTimer();
  }
}

void MSRSessionReporter::setTimeoutSessionInterval(double seconds) {
  if (seconds < 0) {
    MSRMeasurement::monitor()->logWithLevel(3, 33001,
                                            "Received negative timeout session duration. Setting to 0.0 instead.");
    seconds = 0;
  }
  timeoutSessionInterval_ = seconds;
}

// An expired session alone is not enough: while the app is inactive no new one is due.
bool MSRSessionReporter::shouldStartNewSession() const { return MSRIsAppActive() && isSessionExpired(); }

bool MSRSessionReporter::isSessionExpired() const {
  // Without a persisted configuration there is no last activity to compare, so the session counts
  // as running.
  if (!persistedConfig_) return false;
  double last = persistedConfig_->lastSessionActivityClockTime();
  // The comparison is strict: with a time-out of 1800 s and last activity at 1000, the session
  // still runs at 2800 and has expired at 2801.
  return std::fabs(currentClockTime() - last) > timeoutSessionInterval_.load();
}

bool MSRSessionReporter::extendSession() {
  // Checked before the activity time is written; the other way round, the write would revive an
  // expired session.
  if (isSessionExpired()) return false;
  if (persistedConfig_) persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
  return true;
}

std::shared_ptr<MSRUserAttribute> MSRSessionReporter::sessionIDPropertyWithTimestamp(double timestamp) const {
  // The value is the timestamp cut to whole seconds (1700000000.7 gives 1700000000), while the
  // attribute's own time keeps the fraction.
  return MSRUserAttribute::initWithOrigin("auto", "_sid", MSRValue::initWithInt64(static_cast<int64_t>(timestamp)),
                                          timestamp);
}

std::shared_ptr<MSRUserAttribute> MSRSessionReporter::sessionNumberProperty() const {
  return MSRUserAttribute::initWithOrigin("auto", "_sno", MSRValue::initWithInt64(persistedConfig_->sessionNumber()),
                                          currentClockTime());
}

// Needs a persisted configuration. Moving the last activity to now also ends the expired state, so
// shouldStartNewSession() does not ask for a second session straight away.
void MSRSessionReporter::updatePropertiesForNewSessionStart() {
  persistedConfig_->setSessionNumber(persistedConfig_->sessionNumber() + 1);
  persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
}

void MSRSessionReporter::setSessionID(std::optional<int64_t> sessionID, std::optional<int64_t> sessionNumber) {
  auto value = [](std::optional<int64_t> v) { return v ? std::optional<ns::Value>(*v) : std::nullopt; };
  MSRAnalytics::setInternalUserProperty(value(sessionID), "_sid", "auto");
  MSRAnalytics::setInternalUserProperty(value(sessionNumber), "_sno", "auto");
}

double MSRSessionReporter::incurredEngagementTime() const {
  // With efficient reporting the span runs from the last non-redundant report, so time already
  // sent in a redundant event is still included here.
  double start = config()->efficientEngagementReportingEnabled() ? freerideEngagementStartUptime_.load()
                                                                  : engagementStartUptime_.load();
  double incurred = currentUptime() - start;
  if (incurred < 0) {
    MSRMeasurement::monitor()->logWithLevel(4, 33004, "Incurred engagement time is negative. Setting to 0.0 instead");
    return 0;
  }
  return incurred;
}

void MSRSessionReporter::logSessionStartEvent() {
  if (!MSRIsAppActive()) {
    MSRMeasurement::monitor()->logWithLevel(7, 33005, "Session start event not logged. Application is not active");
    return;
  }
  if (!isReportingEnabled()) return;
  // Must precede the read of the session number below, which is to be the increased one.
  updatePropertiesForNewSessionStart();
  int64_t sessionID = static_cast<int64_t>(currentClockTime());
  int64_t sessionNumber = persistedConfig_->sessionNumber();
  // The user properties are set before the event is logged, with the same two values the event
  // carries as parameters.
  setSessionID(sessionID, sessionNumber);
  MSRAnalytics::logInternalEventWithOrigin("auto", "_s", ns::Dictionary{{"_sid", sessionID}, {"_sno", sessionNumber}});
}

void MSRSessionReporter::handleAppDidBecomeActive() {
  double now = currentUptime();
  // Both marks restart on activation, so time spent inactive never counts as engagement.
  engagementStartUptime_ = now;
  freerideEngagementStartUptime_ = now;
  rescheduleUserEngagementTimer();
  if (shouldStartNewSession() && isReportingEnabled()) {
    // Clears the old session's properties first; they stay cleared if logSessionStartEvent()
    // returns early.
    setSessionID(std::nullopt, std::nullopt);
    logSessionStartEvent();
  }
}

int64_t MSRSessionReporter::logUserEngagementEvent() { return logEngagementEventAndReturnTimeWithScreen(nullptr, false); }

// Returns the milliseconds reported, or 0 when inactive or when reporting is off. With reporting
// off the marks and the last activity still move, so that time is not reported later.
int64_t MSRSessionReporter::logEngagementEventAndReturnTimeWithScreen(const std::shared_ptr<const MSRScreen>& screen,
                                                                        bool isRedundant) {
  if (!MSRIsAppActive()) {
    MSRMeasurement::monitor()->logWithLevel(7, 33006, "User engagement event not logged. Application is not active");
    return 0;
  }
  bool efficient = config()->efficientEngagementReportingEnabled();
  int64_t milliseconds = 0;
  if (isReportingEnabled()) {
    milliseconds = millisecondsOf(std::min(incurredEngagementTime(), kMaxEngagementSeconds));
    ns::Dictionary parameters{{"_et", milliseconds}};
    if (screen) {
      for (const auto& key : MSRScreenParametersOf(*screen).keys())
        parameters.set(key, *MSRScreenParametersOf(*screen).find(key));
    }
    if (efficient && isRedundant) parameters.set("_fr", 1);
    MSRAnalytics::logInternalEventWithOrigin("auto", "_e", parameters);
  }
  double now = currentUptime();
  engagementStartUptime_ = now;
  // A redundant event leaves this mark alone. Activated at uptime 100, a redundant event at 130
  // reports 30000 ms with "_fr"; a non-redundant one at 150 then reports 50000 ms, covering the
  // whole span.
  if (efficient && !isRedundant) freerideEngagementStartUptime_ = now;
  if (persistedConfig_) persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
  rescheduleUserEngagementTimer();
  return milliseconds;
}

void MSRSessionReporter::rescheduleUserEngagementTimer() {
  // The reporter owns the alarm, so a strong reference in its block would form a cycle and keep
  // the reporter from being destroyed.
  std::weak_ptr<MSRSessionReporter> weak = weak_from_this();
  userEngagementTimer_->runAfterDelay(config()->sessionEventUserEngagementInterval(), [weak] {
    ns::NotificationCenter::defaultCenter().post(kMSRSessionReporterEngagementTimerDidFire);
    // Logging arms the alarm again while the app is active, which is what makes it repeat.
    if (auto self = weak.lock()) self->logUserEngagementEvent();
  });
}

void MSRSessionReporter::handleAppWillResignActiveWithScreen(const std::shared_ptr<const MSRScreen>& screen) {
  auto remote = config();
  bool background = remote->appBackgroundedEventEnabled();
  bool redundantRemoval = background && remote->redundantEngagementRemovalEnabled();
  // Without the background event, a normal "_e" closes the span. With it, "_e" is passed as
  // redundant, because "_ab" can carry the same time; with redundant removal too, "_e" is left out
  // and the time is only cut.
  int64_t milliseconds = redundantRemoval ? cutFreerideEngagementTimeMillis()
                                          : logEngagementEventAndReturnTimeWithScreen(screen, background);
  logAppBackgroundEvent(milliseconds);
  // Must come last: logging the engagement above arms the timer again.
  userEngagementTimer_->cancel();
}

int64_t MSRSessionReporter::cutFreerideEngagementTimeMillis() {
  if (!config()->efficientEngagementReportingEnabled()) return 0;
  int64_t milliseconds = millisecondsOf(incurredEngagementTime());
  // Starts the next span here, so the time just handed to "_ab" is not counted again.
  freerideEngagementStartUptime_ = currentUptime();
  return milliseconds;
}

void MSRSessionReporter::logAppBackgroundEvent(int64_t milliseconds) {
  auto remote = config();
  if (!isReportingEnabled() || !remote->appBackgroundedEventEnabled()) return;
  if (!MSRIsAppActive()) {
    MSRMeasurement::monitor()->logWithLevel(7, 33008, "App backgrounded event not logged. Application is not active");
    return;
  }
  ns::Dictionary parameters;
  // A zero duration is left out, and "_ab" is then logged without "_et".
  if (remote->efficientEngagementReportingEnabled() && milliseconds >= 1) parameters.set("_et", milliseconds);
  MSRAnalytics::logInternalEventWithOrigin("auto", "_ab", parameters);
}

void MSRSessionReporter::handleScreenDidChangeFromScreen(const std::shared_ptr<const MSRScreen>& previous,
                                                         const std::shared_ptr<const MSRScreen>&) {
  // Under one second nothing is logged and no mark moves, so the short stay is counted in the next
  // engagement event instead.
  if (!previous || incurredEngagementTime() < 1.0) return;
  auto remote = config();
  bool efficient = remote->efficientEngagementReportingEnabled();
  // No event is needed per screen here; the mark keeps running and the time goes into a later
  // report.
  if (efficient && remote->redundantEngagementRemovalEnabled()) return;
  logEngagementEventAndReturnTimeWithScreen(previous, efficient);
}

const bool MSRSessionReporter::runtimeClass_ = rt::registerClassMembers<MSRSessionReporter>(
    {rt::objectMember("persistedConfig_", &MSRSessionReporter::persistedConfig_),
     rt::objectMember("userEngagementTimer_", &MSRSessionReporter::userEngagementTimer_)});
