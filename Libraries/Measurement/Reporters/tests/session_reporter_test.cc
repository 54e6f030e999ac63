// Sessions and engagement on the virtual clock: the engine's own session
// reporter, driven by the application's lifecycle through the shared
// screen-view reporter, its events read back from the measurement
// database.
#include <gtest/gtest.h>

#include <thread>


#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Reporters/tests/LifecycleTestSupport.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/NavigationController.h"

namespace msr_testing {
namespace {

// The engine reads these settings from text. The time-out and the engagement interval are in
// milliseconds: "60000" becomes a time-out of 60 seconds, and "10800000" is an interval of three
// hours.
constexpr const char* kTimeout = "measurement.session.default_timeout_interval";
constexpr const char* kEngagementInterval = "measurement.session.event_user_engagement_interval";
constexpr const char* kEfficient = "measurement.collection.efficient_engagement_reporting_enabled";
constexpr const char* kRedundantRemoval = "measurement.collection.redundant_engagement_removal_enabled";
constexpr const char* kBackgrounded = "measurement.lifecycle.app_backgrounded_tracking";

// Two separate classes, although both are empty: engagement events name the screen's class in
// "_sc", and the tests tell the screens apart by it.
class FolderScreen : public ui::ViewController {};
class NoteScreen : public ui::ViewController {};

class MSRSessionReporterTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    startEngine();
    // A fatal failure in SetUp() keeps the test body from running, so the tests may use
    // sessionReporter() without checking it for null.
    ASSERT_NE(sessionReporter(), nullptr);
  }
  // The reporter reads its time-out when it is made: a configuration for
  // it is applied first and the reporter made again.
  void useTimeout(const std::string& milliseconds) {
    applyConfig(settingText(kTimeout, milliseconds));
    MSRMeasurementSetSessionReporterForTesting(*engine_, MSRSessionReporter::initWithPersistedConfig(config_));
  }
  // The engagement time of the newest stored event of that name, in milliseconds. With no such
  // event it answers -1, which matches none of the expected times, so the comparison fails instead
  // of reading the back of an empty list.
  static int64_t etOfLast(const std::string& name) {
    auto events = stored(name);
    return events.empty() ? -1 : events.back().intParam("_et");
  }
};

TEST_F(MSRSessionReporterTest, EngagementIsReportedByTheTimerAndCappedAtAnHour) {
  activate();
  ASSERT_EQ(stored("_s").size(), 1u);
  // The default interval: one report an hour while in front.
  advance(3600);
  ASSERT_EQ(stored("_e").size(), 1u);
  EXPECT_EQ(etOfLast("_e"), 3600000);
  // Half an interval after the first report: the timer is not due, so the 1800 seconds stay
  // unreported until resign().
  advance(1800);
  EXPECT_EQ(stored("_e").size(), 1u);

  // An interval above two hours: two hours in front report one hour.
  applyConfig(settingText(kEngagementInterval, "10800000"));
  resign();
  ASSERT_EQ(stored("_e").size(), 2u);
  // Only the time since the hourly report is counted, 1800 seconds, not the 5400 since activation.
  EXPECT_EQ(etOfLast("_e"), 1800000);
  activate();
  // 7200 seconds is short of the new 10800-second interval, so the timer does not fire and the
  // whole stay is left for resign() to report. There the cap shows: 3600000 instead of 7200000.
  advance(7200);
  EXPECT_EQ(stored("_e").size(), 2u);
  resign();
  ASSERT_EQ(stored("_e").size(), 3u);
  EXPECT_EQ(etOfLast("_e"), 3600000);
}

TEST_F(MSRSessionReporterTest, ASessionTimesOutAfterThirtyMinutesAway) {
  activate();
  background();
  advance(29 * 60);
  foreground();
  EXPECT_EQ(stored("_s").size(), 1u) << "29 minutes away go on with the session";

  // The second absence is measured from this call. The 29 minutes before it were closed by the
  // return to the foreground.
  background();
  advance(31 * 60);
  foreground();
  auto starts = stored("_s");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].intParam("_sno"), 2);
  // A session's id is the second it started: 29 and 31 minutes were spent away and none in front,
  // so the second one starts 60 minutes after kNow.
  EXPECT_EQ(starts[1].intParam("_sid"), static_cast<int64_t>(kNow) + 60 * 60);
  EXPECT_EQ(config_->sessionNumber(), 2);
}

// The time-out itself still goes on with the session; a second more ends
// it.
TEST_F(MSRSessionReporterTest, AwayForExactlyTheTimeOutGoesOnWithTheSession) {
  // The seconds just before, at and just after the default time-out: 1799 and 1800 leave one
  // session start, 1801 gives two.
  struct Case {
    double away;
    size_t starts;
  } cases[] = {{30 * 60 - 1, 1}, {30 * 60, 1}, {30 * 60 + 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.away);
    // All cases run in one fixture, so each must undo the one before. With the session number and
    // the last activity back at 0, activate() starts a session of its own, and with the events
    // deleted the count covers this case only.
    ui::Application::shared().reset();
    MSRScreenViewReporterResetForTesting();
    config_->setSessionNumber(0);
    config_->setLastSessionActivityClockTime(0);
    query("DELETE FROM raw_events");
    activate();
    background();
    advance(c.away);
    foreground();
    EXPECT_EQ(stored("_s").size(), c.starts);
  }
}

TEST_F(MSRSessionReporterTest, AClockSetBackPastTheTimeOutEndsTheSession) {
  struct Case {
    double back;
    size_t starts;
  } cases[] = {{29 * 60, 1}, {30 * 60, 1}, {30 * 60 + 1, 2}, {31 * 60, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.back);
    ui::Application::shared().reset();
    MSRScreenViewReporterResetForTesting();
    // The previous case left the clock set back; without this the next one would not start from
    // kNow.
    ns::Clock::setWallTime(ns::Date::fromUnixTime(kNow));
    config_->setSessionNumber(0);
    config_->setLastSessionActivityClockTime(0);
    query("DELETE FROM raw_events");
    activate();
    background();
    // Checked before the clock moves, so that an expiry seen below can only come from the change
    // of the clock.
    EXPECT_FALSE(sessionReporter()->isSessionExpired());
    ns::Clock::setWallTime(ns::Date::fromUnixTime(kNow - c.back));
    // The distance counts in either direction: 1800 seconds back is still within the time-out,
    // 1801 is past it.
    EXPECT_EQ(sessionReporter()->isSessionExpired(), c.starts == 2);
    // extendSession() answers whether the session goes on, the opposite of isSessionExpired(). It
    // is asked before foreground(), which would start the new session.
    EXPECT_EQ(sessionReporter()->extendSession(), c.starts == 1);
    foreground();
    EXPECT_EQ(stored("_s").size(), c.starts);
  }
}

// A negative time-out is raised to 0 and reported once as message 33001. The reporter made again
// by useTimeout() takes its value from the configuration, 60000 milliseconds, and reads back 60
// seconds.
TEST_F(MSRSessionReporterTest, NegativeTimeOutIsZero) {
  sessionReporter()->setTimeoutSessionInterval(-5);
  EXPECT_EQ(sessionReporter()->timeoutSessionInterval(), 0);
  EXPECT_EQ(countOf(33001), 1);
  useTimeout("60000");
  EXPECT_EQ(sessionReporter()->timeoutSessionInterval(), 60);
}

TEST_F(MSRSessionReporterTest, GoingToTheBackgroundWithRedundantRemovalLogsOnlyTheBackgroundEvent) {
  struct Case {
    const char* efficient;
    // With efficient reporting the background event carries the five seconds in front as "_et";
    // without it the event has no such parameter.
    int64_t abEngagement;  // -1: none
  } cases[] = {{"1", 5000}, {"0", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.efficient);
    query("DELETE FROM raw_events");
    applyConfig(settingText(kBackgrounded, "1") + settingText(kRedundantRemoval, "1") + settingText(kEfficient, c.efficient));
    activate();
    advance(5);
    background();
    auto backgrounded = stored("_ab");
    ASSERT_EQ(backgrounded.size(), 1u);
    if (c.abEngagement < 0) {
      EXPECT_FALSE(backgrounded[0].has("_et")) << backgrounded[0].text;
    } else {
      EXPECT_EQ(backgrounded[0].intParam("_et"), c.abEngagement);
    }
    // Neither case logs a separate engagement event; the setting only decides whether the
    // background event carries the time.
    EXPECT_TRUE(stored("_e").empty());
    EXPECT_FALSE(sessionReporter()->userEngagementTimer()->hasActiveTimer());
  }
  // Without redundant removal the engagement is logged, marked as a free
  // ride when efficient reporting is on.
  query("DELETE FROM raw_events");
  applyConfig(settingText(kBackgrounded, "1") + settingText(kRedundantRemoval, "0") + settingText(kEfficient, "1"));
  activate();
  advance(7);
  background();
  auto engagements = stored("_e");
  ASSERT_EQ(engagements.size(), 1u);
  EXPECT_EQ(engagements[0].intParam("_et"), 7000);
  EXPECT_EQ(engagements[0].intParam("_fr"), 1);
  EXPECT_EQ(stored("_ab").size(), 1u);
}

// A stay too short to report is carried over to the next report and not dropped, as the two steps
// below show.
TEST_F(MSRSessionReporterTest, AScreenChangeReportsEngagementOnlyAfterASecond) {
  auto root = std::make_shared<FolderScreen>();
  auto navigation = std::make_shared<ui::NavigationController>(root);
  show(navigation);
  activate();
  // Half a second on the folder, then the note: no engagement.
  advance(0.5);
  navigation->pushViewController(std::make_shared<NoteScreen>(), false);
  // Work queued on the main run loop by the screen change has to run before flush(), or the stored
  // events would be read too early.
  dispatch::RunLoop::main().drain();
  flush();
  ASSERT_EQ(stored("_vs").size(), 2u);
  EXPECT_TRUE(stored("_e").empty());
  // Three seconds on the note, then back: the note's engagement.
  advance(3);
  navigation->popViewController(false);
  dispatch::RunLoop::main().drain();
  flush();
  auto engagements = stored("_e");
  ASSERT_EQ(engagements.size(), 1u);
  // The unreported 500 milliseconds on the folder plus 3000 on the note.
  EXPECT_EQ(engagements[0].intParam("_et"), 3500);
  // The event names the screen being left, not the folder that comes back into view.
  EXPECT_EQ(engagements[0].stringParam("_sc"), "NoteScreen");
}

TEST_F(MSRSessionReporterTest, TheTimerStopsWithReportingAndStartsAgainWithIt) {
  activate();
  auto timer = sessionReporter()->userEngagementTimer();
  ASSERT_TRUE(timer->scheduledTimestamp().has_value());
  sessionReporter()->setReportingEnabled(false);
  EXPECT_FALSE(timer->hasActiveTimer());
  advance(2 * 3600);
  EXPECT_TRUE(stored("_e").empty());

  sessionReporter()->setReportingEnabled(true);
  ASSERT_TRUE(timer->scheduledTimestamp().has_value());
  // The timer is armed afresh when reporting returns: two hours have passed by then, and one full
  // interval is added.
  EXPECT_EQ(timer->scheduledTimestamp()->timeIntervalSince1970(), kNow + 3 * 3600);
  advance(3600);
  ASSERT_EQ(stored("_e").size(), 1u);
  // Whatever the reporter did not report before counts from activation.
  EXPECT_EQ(etOfLast("_e"), 3600000);
  // In the background it is not re-armed.
  background();
  sessionReporter()->setReportingEnabled(false);
  sessionReporter()->setReportingEnabled(true);
  EXPECT_FALSE(timer->hasActiveTimer());
}

TEST_F(MSRSessionReporterTest, ADirectScreenViewFromAnotherThreadReportsEngagementAndRearmsTheTimer) {
  show(std::make_shared<FolderScreen>());
  activate();
  advance(5);
  // The change is posted from the screen reporter's queue: the engagement
  // step runs there and re-arms the main queue's timer.
  std::thread logger([] { MSRAnalytics::logEventWithName("screen_view", ns::Dictionary{{"screen_name", "Tour"}}); });
  // The logging call must have returned before flush(), or its event might not be queued yet.
  logger.join();
  flush();
  ASSERT_EQ(stored("_vs").size(), 2u);
  auto engagements = stored("_e");
  ASSERT_EQ(engagements.size(), 1u);
  EXPECT_EQ(engagements[0].intParam("_et"), 5000);
  // The five seconds belong to the screen shown before "Tour".
  EXPECT_EQ(engagements[0].stringParam("_sc"), "FolderScreen");
  auto timer = sessionReporter()->userEngagementTimer();
  ASSERT_TRUE(timer->scheduledTimestamp().has_value());
  // The interval runs from the screen change at kNow + 5, not from activation.
  EXPECT_EQ(timer->scheduledTimestamp()->timeIntervalSince1970(), kNow + 5 + 3600);
  // One firing is pending, no more.
  advance(3600);
  engagements = stored("_e");
  ASSERT_EQ(engagements.size(), 2u);
  EXPECT_EQ(engagements[1].intParam("_et"), 3600000);
  EXPECT_EQ(engagements[1].stringParam("_sn"), "Tour");
}

TEST_F(MSRSessionReporterTest, CollectionTurnsReportingOnAndOff) {
  activate();
  auto timer = sessionReporter()->userEngagementTimer();
  engine_->setEnabled(false);
  // The reporter's state is read only after the flush, so that work queued by the switch is done.
  flush();
  EXPECT_FALSE(sessionReporter()->isReportingEnabled());
  EXPECT_FALSE(timer->hasActiveTimer());
  engine_->setEnabled(true);
  flush();
  EXPECT_TRUE(sessionReporter()->isReportingEnabled());
  EXPECT_TRUE(timer->hasActiveTimer());
}

TEST_F(MSRSessionReporterTest, EachEngagementTickIsPostedAndReported) {
  int ticks = 0;
  // Only the address of this variable matters: it identifies the observer when it is added and
  // removed.
  int observer = 0;
  ns::NotificationCenter::defaultCenter().addObserver(&observer, [&](const ns::Notification&) { ++ticks; },
                                                      kMSRSessionReporterEngagementTimerDidFire, nullptr);
  activate();
  advance(3 * 3600);
  // The callback refers to the local tick counter, so it must be gone before the test returns.
  ns::NotificationCenter::defaultCenter().removeObserver(&observer);
  // Three hours at the default interval of one hour make three ticks, each with its own event.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(stored("_e").size(), 3u);
}

}  // namespace
}  // namespace msr_testing
